/*
 * Tests the files a device keeps for each server, then joining and connecting on top of them.
 * Tests that touch the disk work in a temporary folder of their own, where Profile turns a
 * server's name into a ServerDirs: a config folder for key, pin, address and name, and a data
 * folder for stores. The helpers write, read, mode_of and names_in go around the client, to plant
 * odd content and to see what is really on disk. The config folder must exist before a setter can
 * write into it. The last tests add a TestServer, whose key is checked against the pin file.
 */
#include "tovarn/client/servers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "servers_detail.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::client {
namespace {

namespace fs = std::filesystem;
using proto::PublicKey;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

std::string chain(const ClientError& e) {
  return base::error_chain(e);
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// when this returns. Earlier content is replaced.
void write(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, so it is the caller's comparison that
// fails.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mask 0777 drops the file type, so the result compares directly with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// umask() gives the old mask only while setting a new one, so it is set to 0 and put straight
// back. Mode 0666 under mask 022 gives 0644, for example. The mask belongs to the whole process:
// don't call this while another thread makes files.
unsigned umasked(unsigned mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

// One repeated byte makes keys easy to tell apart in a failure: filled(0xab) prints as "ab" 32
// times.
PublicKey filled(std::uint8_t b) {
  PublicKey key;
  key.bytes.fill(b);
  return key;
}

// directory_iterator gives no fixed order, hence the sort. Comparing the whole list also catches
// temporary files left behind by a write.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // The old value is saved on the first call for a name, so setting it twice still restores what
  // was there before the test. A null value unsets the variable, which is not the same as setting
  // it to an empty string.
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // An empty optional means the variable was not set before, so it is unset again. As a
  // destructor, this also runs when an ASSERT leaves the test early.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(BaseFolders, FromTheEnvironment) {
  struct Case {
    const char *xdg, *home;
    std::optional<std::string> config, data;
  };
  // xdg goes into both XDG variables. An absolute path wins over HOME; if it is unset, empty or
  // relative, the folders below HOME are used. An empty HOME counts as unset, and with neither
  // usable both calls fail.
  const Case cases[] = {
      {"/x", "/h", "/x/tovarn", "/x/tovarn"},
      {"", "/h", "/h/.config/tovarn", "/h/.local/share/tovarn"},
      // Relative: another folder in every working folder; the XDG rules say to ignore it.
      {"x", "/h", "/h/.config/tovarn", "/h/.local/share/tovarn"},
      {"./x", "/h", "/h/.config/tovarn", "/h/.local/share/tovarn"},
      {nullptr, "/h", "/h/.config/tovarn", "/h/.local/share/tovarn"},
      {nullptr, "", std::nullopt, std::nullopt},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each row starts from the original environment.
    Env env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto config = config_dir();
    auto data = data_dir();
    if (c.config) {
      ASSERT_TRUE(config);
      EXPECT_EQ(*config, *c.config);
      ASSERT_TRUE(data);
      EXPECT_EQ(*data, *c.data);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(chain(config.error()), "neither XDG_CONFIG_HOME nor HOME is set");
      ASSERT_FALSE(data);
      EXPECT_EQ(chain(data.error()), "neither XDG_DATA_HOME nor HOME is set");
    }
  }
}

struct Folders {
  // Comes first because profile is built from its path and must not outlive the folder.
  TempDir temp;
  Profile profile{temp / "config", temp / "data"};
};

TEST(Profile, ListsFoldersOnlySortedByBytes) {
  Folders f;
  // The servers folder doesn't exist yet: that is an empty list, not an error.
  auto none = f.profile.servers();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto servers = f.temp / "config" / "servers";
  fs::create_directories(servers);
  for (auto name : {"b", "a1", "a", "\xc3\xa9t\xc3\xa9"}) fs::create_directory(servers / name);
  fs::create_directory(servers / "bad\xff");  // not UTF-8: left out, never renamed to U+FFFD
  write(servers / "file", "x");
  // A link counts as what it points to: the one to a file is left out, the one to a folder is
  // listed as c-link.
  fs::create_symlink(servers / "file", servers / "link-to-file");
  fs::create_directory(f.temp / "elsewhere");
  fs::create_directory_symlink(f.temp / "elsewhere", servers / "c-link");

  auto listed = f.profile.servers();
  ASSERT_TRUE(listed) << chain(listed.error());
  std::vector<std::string> names;
  for (const auto& s : *listed) names.push_back(s.name);
  // Byte order puts a before a1, as the shorter prefix comes first, and the accented name last,
  // since 0xc3 is above the ASCII letters.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "b", "c-link", "\xc3\xa9t\xc3\xa9"}));
  // Config and data folders share the server's name. The data folder was not created here, so a
  // server is listed by its config folder alone.
  EXPECT_EQ(listed->front(), (ServerDirs{"a", servers / "a", f.temp / "data" / "servers" / "a"}));

  // A device.key directly in config marks the old layout. From then on servers() refuses, rather
  // than give a list that leaves those files out.
  write(f.temp / "config" / "device.key", "x");
  EXPECT_TRUE(f.profile.has_old_files());
  auto old = f.profile.servers();
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().is<ClientError::OldFiles>());
}

TEST(Profile, NewServerMakesBothFoldersPrivate) {
  Folders f;
  auto made = f.profile.new_server();
  ASSERT_TRUE(made) << chain(made.error());
  // The name is 16 hex digits that the client makes up; nothing about the server is passed in.
  EXPECT_EQ(made->name.size(), 16u);
  EXPECT_EQ(made->name.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The parents made on the way must be as private as the server's own folders. umasked is applied
  // because the umask also cuts the mode of a new folder.
  for (const auto& p : {f.temp / "config", made->config.parent_path(), made->config, made->data})
    EXPECT_EQ(mode_of(p), umasked(0700)) << p;
  auto listed = f.profile.servers();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<ServerDirs>{*made});
}

// The old flat layout: keys beside the profile, stores beside the data folder.
void make_old_layout(const Folders& f) {
  fs::create_directories(f.temp / "config");
  fs::create_directories(f.temp / "data");
  // The contents differ from file to file, so a test can see which one ended up where.
  write(f.temp / "config" / "device.key", "key");
  write(f.temp / "config" / "server.addr", "addr");
  write(f.temp / "data" / "pass.db", "db");
  write(f.temp / "data" / "notes.db-wal", "wal");
}

TEST(Profile, MovesTheOldLayout) {
  {
    Folders f;
    // Nothing to move is a success with an empty optional, not an error.
    auto nothing = f.profile.move_old_files();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
  }
  {
    // No server yet: a new one takes the files.
    Folders f;
    make_old_layout(f);
    auto moved = f.profile.move_old_files();
    ASSERT_TRUE(moved) << chain(moved.error());
    ASSERT_TRUE(*moved);
    EXPECT_EQ((*moved)->name.size(), 16u);
    EXPECT_EQ(names_in((*moved)->config), (std::vector<std::string>{"device.key", "server.addr"}));
    EXPECT_EQ(names_in((*moved)->data), (std::vector<std::string>{"notes.db-wal", "pass.db"}));
    EXPECT_FALSE(f.profile.has_old_files());
  }
  {
    // One server, known on the profile side only.
    Folders f;
    make_old_layout(f);
    // The data folder of one doesn't exist yet, so the move must create it before pass.db can land
    // there.
    fs::create_directories(f.temp / "config" / "servers" / "one");
    auto moved = f.profile.move_old_files();
    ASSERT_TRUE(moved) << chain(moved.error());
    EXPECT_EQ((*moved)->name, "one");
    EXPECT_EQ(read((*moved)->data / "pass.db"), "db");
  }
  {
    Folders f;
    make_old_layout(f);
    fs::create_directories(f.temp / "config" / "servers" / "one");
    fs::create_directories(f.temp / "config" / "servers" / "two");
    auto several = f.profile.move_old_files();
    ASSERT_FALSE(several);
    EXPECT_EQ(chain(several.error()),
              "this device's files are still in their old place, and it has 2 servers: which one "
              "they belong to is unclear");
    // A refused move must leave the files where they were.
    EXPECT_TRUE(fs::exists(f.temp / "data" / "pass.db"));
  }
  {
    // A file in the way stops the move there; what moved before stays moved, device.key stays.
    Folders f;
    make_old_layout(f);
    // server() gives paths without creating them, so the folders are made by hand.
    auto one = f.profile.server("one");
    fs::create_directories(one.config);
    fs::create_directories(one.data);
    write(one.data / "notes.db-wal", "other");
    auto stopped = f.profile.move_old_files();
    ASSERT_FALSE(stopped);
    auto source = f.temp / "data" / "notes.db-wal";
    EXPECT_EQ(chain(stopped.error()),
              (one.data / "notes.db-wal").string() + ": " + source.string() + " would replace it");
    // pass.db was moved before the blocked file was reached, and is not moved back.
    EXPECT_EQ(read(one.data / "pass.db"), "db");
    // With device.key still in its old place the old layout is still recognised, so the next call
    // carries on.
    EXPECT_TRUE(f.profile.has_old_files());
    // Once the way is clear, the next start resumes into the same folder.
    fs::remove(one.data / "notes.db-wal");
    auto resumed = f.profile.move_old_files();
    ASSERT_TRUE(resumed) << chain(resumed.error());
    EXPECT_EQ((*resumed)->name, "one");
    EXPECT_EQ(read(one.config / "device.key"), "key");
  }
}

TEST(ServerFiles, TextFiles) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  auto made = dirs.create_config_dir();
  ASSERT_TRUE(made);

  auto display = dirs.display_name();
  ASSERT_TRUE(display);
  // The display name falls back from name to address to this fixed text; the steps below go
  // through that order from its end.
  EXPECT_EQ(*display, "New server");

  ASSERT_TRUE(dirs.set_address("  host:9000\t\n"));
  // White space at the ends is trimmed and one newline added: 9 + 1 bytes.
  EXPECT_EQ(read(dirs.config / "server.addr"), "host:9000\n");
  // The address is no secret, so it gets ordinary permissions, unlike device.key.
  EXPECT_EQ(mode_of(dirs.config / "server.addr"), umasked(0666));
  write(dirs.config / "name", " \xe2\x80\x83\n");  // an em space only: empty
  // The em space takes three bytes in UTF-8. Trimming ASCII blanks alone would keep it and show a
  // name that looks empty.
  EXPECT_EQ(dirs.read_name().value(), std::nullopt);
  EXPECT_EQ(dirs.display_name().value(), "host:9000");
  ASSERT_TRUE(dirs.set_name("Home"));
  EXPECT_EQ(dirs.display_name().value(), "Home");
  // Writing left no temporary file beside the two.
  EXPECT_EQ(names_in(dirs.config), (std::vector<std::string>{"name", "server.addr"}));

  write(dirs.config / "server.addr", "\xff");
  auto bad = dirs.display_name();
  ASSERT_FALSE(bad);  // the name exists, but the address cannot be read
  EXPECT_EQ(chain(bad.error()),
            (dirs.config / "server.addr").string() + ": stream did not contain valid UTF-8");

  auto missing = servers::write_text_file(temp / "nowhere", "name", "x");
  ASSERT_FALSE(missing);
  // Just the folder is compared, which leaves open which file in it the error names.
  EXPECT_EQ(missing.error().get_if<ClientError::File>()->path.parent_path(), temp / "nowhere");
}

TEST(ServerFiles, WritersOfOneFileDoNotMixTheirBytes) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  std::vector<std::jthread> writers;
  // t is captured by value, since the loop changes it while the threads run.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Each thread repeats a letter of its own, so bytes of two writers in one file would show.
      std::string text(1000, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(dirs.set_name(text));
    });
  // Destroying the jthreads joins them; the file must not be read before the last write is done.
  writers.clear();
  auto content = read(dirs.config / "name");
  // 1000 letters and a newline. The first byte that differs from the first letter must be that
  // newline, at index 1000.
  ASSERT_EQ(content.size(), 1001u);
  EXPECT_EQ(content.find_first_not_of(content[0]), 1000u);
  EXPECT_EQ(names_in(dirs.config), std::vector<std::string>{"name"});
}

TEST(ServerFiles, PinIsWrittenOnce) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  // No pin file gives an empty optional, not an error; unpin, in contrast, fails when there is
  // nothing to remove.
  EXPECT_EQ(dirs.pinned_key().value(), std::nullopt);
  auto unpinned = dirs.unpin();
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(chain(unpinned.error()),
            (dirs.config / "server.pub").string() + ": No such file or directory");

  ASSERT_TRUE(dirs.pin_key(filled(0xab)));
  EXPECT_EQ(read(dirs.config / "server.pub"), proto::to_string(filled(0xab)) + "\n");
  EXPECT_EQ(mode_of(dirs.config / "server.pub"), umasked(0666));
  // Pinning again must fail and keep the first key: a change takes an explicit unpin, or another
  // server's key would be accepted without a word.
  auto second = dirs.pin_key(filled(0xcd));
  ASSERT_FALSE(second);
  EXPECT_EQ(chain(second.error()), (dirs.config / "server.pub").string() + ": File exists");
  EXPECT_EQ(dirs.pinned_key().value(), filled(0xab));
  EXPECT_EQ(names_in(dirs.config), std::vector<std::string>{"server.pub"});

  // Either case and surrounding white space read; anything else is malformed.
  std::string upper = proto::to_string(filled(0xab));
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  write(dirs.config / "server.pub", "\n " + upper + " \n");
  EXPECT_EQ(dirs.pinned_key().value(), filled(0xab));
  // Empty, one digit short, and the right length with a letter that is no hex digit. An empty file
  // must count as malformed, not as having no pin.
  for (std::string bad : {std::string(""), std::string(63, 'a'), std::string(64, 'g')}) {
    write(dirs.config / "server.pub", bad);
    auto malformed = dirs.pinned_key();
    ASSERT_FALSE(malformed) << bad;
    EXPECT_EQ(chain(malformed.error()), (dirs.config / "server.pub").string() +
                                            " is malformed (expected a key of 64 hex characters)");
  }
  // The file still holds the last malformed text; unpin works all the same, so a damaged pin can
  // be cleared.
  ASSERT_TRUE(dirs.unpin());
  EXPECT_EQ(dirs.pinned_key().value(), std::nullopt);
}

TEST(ServerFiles, KnownDevices) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  // A missing file and an empty list are different answers: nothing recorded yet, and a record of
  // no devices. Forgetting succeeds without a file, unlike unpin.
  EXPECT_EQ(dirs.known_devices().value(), std::nullopt);
  ASSERT_TRUE(dirs.forget_known_devices());

  ASSERT_TRUE(dirs.set_known_devices({}));
  // An empty list still writes a newline, and the file's presence is what tells it from nothing
  // recorded.
  EXPECT_EQ(read(dirs.config / "devices.known"), "\n");
  EXPECT_EQ(dirs.known_devices().value(), std::vector<PublicKey>{});

  const std::vector<PublicKey> keys = {filled(1), filled(2)};
  ASSERT_TRUE(dirs.set_known_devices(keys));
  EXPECT_EQ(read(dirs.config / "devices.known"),
            proto::to_string(keys[0]) + "\n" + proto::to_string(keys[1]) + "\n");
  // Blank lines and spaces around a key are skipped.
  write(dirs.config / "devices.known",
        "\n" + proto::to_string(keys[0]) + "\n \n\n  " + proto::to_string(keys[1]) + "\n\n");
  EXPECT_EQ(dirs.known_devices().value(), keys);

  // The good first line doesn't save the file: one bad line, here 63 digits, fails the whole list,
  // so a caller can't take part of it for the full set.
  write(dirs.config / "devices.known", proto::to_string(keys[0]) + "\n" + std::string(63, 'a'));
  auto bad = dirs.known_devices();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<ClientError::MalformedPin>());

  ASSERT_TRUE(dirs.forget_known_devices());
  EXPECT_FALSE(fs::exists(dirs.config / "devices.known"));
}

TEST(ServerFiles, DeviceKeyIsMadeOnceAndKeptPrivate) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  auto made = dirs.device_key();
  ASSERT_TRUE(made) << chain(made.error());
  // Compared with 0600 itself and not through umasked: a usual mask such as 022 takes nothing away
  // from it.
  EXPECT_EQ(mode_of(dirs.config / "device.key"), 0600u);
  auto again = dirs.device_key();
  ASSERT_TRUE(again);
  // The second call must read the file the first one wrote; with a new key the server would no
  // longer know the device.
  EXPECT_EQ(again->public_key, made->public_key);

  // Several programs at once end up with one key.
  auto other = Profile(temp / "c", temp / "d").server("t");
  ASSERT_TRUE(other.create_config_dir());
  // Sized beforehand, so each thread writes to its own element and needs no lock.
  std::vector<PublicKey> seen(8);
  {
    // The end of this block joins the threads, so seen is complete before it is compared.
    std::vector<std::jthread> threads;
    for (auto& s : seen)
      threads.emplace_back([&] {
        auto k = other.device_key();
        EXPECT_TRUE(k) << chain(k.error());
        if (k) s = k->public_key;
      });
  }
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);

  ::chmod((dirs.config / "device.key").c_str(), 0640);
  // 0640 adds just the group's read bit, and that is enough to refuse the key.
  auto open = dirs.device_key();
  ASSERT_FALSE(open);
  EXPECT_TRUE(open.error().proto());
  EXPECT_EQ(chain(open.error()), "key file " + (dirs.config / "device.key").string() +
                                     " has mode 640; it must not be accessible by group or "
                                     "others (chmod 600)");
}

// A FIFO put in place of a file the client reads gives a clear error at once, not a hang.
TEST(ServerFiles, OnlyRegularFilesAreRead) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  struct Case {
    const char* file;
    std::function<std::string()> read;
    std::string prefix;  // of the error chain, before the path
  };
  // The prefix is for device.key, whose failure has its own wording; the other errors start with
  // the path.
  const Case cases[] = {
      {"device.key", [&] { return chain(dirs.device_key().error()); }, "key file "},
      {"server.addr", [&] { return chain(dirs.address().error()); }, ""},
      {"server.pub", [&] { return chain(dirs.pinned_key().error()); }, ""},
      {"devices.known", [&] { return chain(dirs.known_devices().error()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = dirs.config / c.file;
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here;
    // hence the 1 s bound below. mkfifo fails when the name exists, so these files must not have
    // been made before.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.read(), c.prefix + path.string() + ": not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(ServerFiles, PrivateFoldersAndFiles) {
  TempDir temp;
  auto deep = temp / "a" / "b" / "c";
  auto made = servers::ensure_private_dir(deep);
  ASSERT_TRUE(made);
  // The folders made on the way are checked too, since an open parent would let others list what
  // is below it.
  for (const auto& p : {temp / "a", temp / "a" / "b", deep}) EXPECT_EQ(mode_of(p), umasked(0700));
  // A folder that is there already is a success, so callers need not check first.
  EXPECT_TRUE(create_private_dir_all(deep));

  write(temp / "plain", "x");
  // A regular file in the middle of the path can't be turned into a folder; the error names the
  // full path that was asked for.
  auto blocked = servers::ensure_private_dir(temp / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(chain(blocked.error()), (temp / "plain" / "sub").string() + ": Not a directory");

  auto file = open_private_for_write(temp / "secret");
  ASSERT_TRUE(file);
  const std::uint8_t bytes[] = {'h', 'i'};
  ASSERT_TRUE(file->write_all(bytes));
  // write_all, sync and close are checked one by one, since a failed write may show up as late as
  // sync or close.
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(mode_of(temp / "secret"), 0600u);
  EXPECT_EQ(read(temp / "secret"), "hi");
}

// A device of alice's on a fresh test server, joined into a fresh profile.
struct Joined {
  // The members are built in this order and depend on it: profile needs temp, and dirs needs
  // profile. Tests pick the invites by index, 0 being the admin's.
  TestServer server{{.invites = {"alice:admin", "alice"}}};
  TempDir temp;
  Profile profile{temp / "c", temp / "d"};
  ServerDirs dirs = profile.server("s");

  proto::Invite invite(std::size_t i) const {
    // value() throws when the code doesn't parse, which ends the test at once.
    auto code = server.info()["invites"][i]["code"].get<std::string>();
    return proto::Invite::parse(code).value();
  }
};

TEST(ServerDirs, JoinRedeemsThenWritesThePinAndAddress) {
  Joined j;
  ASSERT_TRUE(j.dirs.create_config_dir());
  auto invite = j.invite(0);
  ASSERT_EQ(invite.name, "");  // the test server has no name

  ASSERT_TRUE(j.dirs.set_name("Mine"));
  auto joined = j.dirs.join(invite, "laptop");
  ASSERT_TRUE(joined) << chain(joined.error());
  EXPECT_EQ(*joined, (Redeemed{"alice", "laptop"}));
  EXPECT_EQ(read(j.dirs.config / "server.pub"), j.server.public_key() + "\n");
  EXPECT_EQ(j.dirs.address().value(), j.server.address());
  EXPECT_EQ(j.dirs.read_name().value(), "Mine");  // an empty invite name changes nothing

  // Refused because this folder has joined already, although the second invite is still unspent.
  auto again = j.dirs.join(j.invite(1), "phone");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<ClientError::Joined>());

  // A pin of another server refuses the invite before anything is sent.
  auto other = j.profile.server("o");
  ASSERT_TRUE(other.create_config_dir());
  ASSERT_TRUE(other.pin_key(filled(3)));
  auto refused = other.join(j.invite(1), "phone");
  ASSERT_FALSE(refused);
  EXPECT_EQ(chain(refused.error()), "this device is set up for another server (key " +
                                        proto::to_string(filled(3)) +
                                        "); the invite code is for a different one");
  // No device key was made, so the pin was compared before join got that far.
  EXPECT_FALSE(fs::exists(other.config / "device.key"));
}

TEST(ServerDirs, JoinWithThePinAlreadyInPlace) {
  Joined j;
  ASSERT_TRUE(j.dirs.create_config_dir());
  // A pin equal to the invite's key is no obstacle. A join that simply called pin_key would fail
  // here with "File exists".
  ASSERT_TRUE(j.dirs.pin_key(*PublicKey::from_hex(j.server.public_key())));
  auto joined = j.dirs.join(j.invite(0), "laptop");
  ASSERT_TRUE(joined) << chain(joined.error());
  EXPECT_EQ(j.dirs.address().value(), j.server.address());
}

TEST(ServerDirs, ConnectPinsOnFirstUse) {
  Joined j;
  ASSERT_TRUE(j.dirs.create_config_dir());
  // The key must exist before the server can be told to allow it. This way in uses no invite and
  // writes no pin, which leaves the pinning to connect.
  auto key = j.dirs.device_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(j.server.admin({"allow", proto::to_string(key->public_key), "alice/laptop"}));

  auto first = j.dirs.connect(j.server.address());
  ASSERT_TRUE(first) << chain(first.error());
  EXPECT_TRUE(first->pinned_now);
  EXPECT_EQ(first->connection.who(), "alice/laptop");
  // The pin file is there now, so the server's key is checked against it and nothing is written.
  auto second = j.dirs.connect(j.server.address());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->pinned_now);

  // The server now presents another key at the same address, and the old pin has to win.
  auto rotated = j.server.admin({"rotate-key"});
  ASSERT_TRUE(rotated);
  auto mismatch = j.dirs.connect(j.server.address());
  ASSERT_FALSE(mismatch);
  ASSERT_TRUE(mismatch.error().proto());
  EXPECT_TRUE(mismatch.error().proto()->is<proto::ProtoError::ServerKeyMismatch>());
}

TEST(ServerDirs, APinWrittenMeanwhileDecides) {
  TempDir temp;
  auto dirs = Profile(temp / "c", temp / "d").server("s");
  ASSERT_TRUE(dirs.create_config_dir());
  // The calls cover the outcomes in turn: no pin yet, so it is written (true); the same key found
  // (false); another key found, which is an error naming both.
  auto mine = detail::settle_pin(dirs, filled(1));
  ASSERT_TRUE(mine);
  EXPECT_TRUE(*mine);
  auto same = detail::settle_pin(dirs, filled(1));
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto other = detail::settle_pin(dirs, filled(2));
  ASSERT_FALSE(other);
  EXPECT_EQ(chain(other.error()), "server presented key " + proto::to_string(filled(2)) + ", but " +
                                      proto::to_string(filled(1)) + " is pinned for it");
}

TEST(ServerDirs, ConcurrentFirstConnectsPinOnce) {
  Joined j;
  ASSERT_TRUE(j.dirs.create_config_dir());
  auto key = j.dirs.device_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(j.server.admin({"allow", proto::to_string(key->public_key), "alice/laptop"}));
  // Atomic, as the threads count at the same time. Of six first connects one writes the pin and
  // says so; the others find the same key and succeed too.
  std::atomic<int> pinned{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        auto c = j.dirs.connect(j.server.address());
        EXPECT_TRUE(c) << chain(c.error());
        if (c && c->pinned_now) ++pinned;
      });
  }
  EXPECT_EQ(pinned.load(), 1);
  // The threads that lost the race left no temporary file. There is no server.addr either, since
  // connect uses the address without storing it.
  EXPECT_EQ(names_in(j.dirs.config), (std::vector<std::string>{"device.key", "server.pub"}));
}

}  // namespace
}  // namespace tovarn::client
