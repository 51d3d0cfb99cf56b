// Sealing notes and folders for notes.db, locking notes into another account's padlock, and the
// shared.keys file these keys come back from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "note_testing.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::notes_app {
namespace {
using namespace testing;
namespace fs = std::filesystem;
namespace labels = vault::labels;
namespace sk = notes::seal_keys;
using ::tovarn::testing::TempDir;

// Seals notes and folders under known keyrings, locks notes to a public key, writes the shared-key
// file, and checks each result by reading it back. Sealed bodies are offered to several keyring
// and label pairs, so a test learns which pair opened the body and not merely that it opened.
// Locked bodies also go through a temporary folder to a Python program, which gives a second
// reading independent of the C++ one. The key file tests look at the disk instead: mode, folder
// contents, and what remains after a failed write.
std::string outcome(const notes::NoteError& e) {
  return notes::to_string(e);
}

// A file that cannot be opened comes back as empty bytes, with no failure recorded here, so
// callers have to check the size or content they expect.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A non-zero exit is recorded as a failure but does not stop the test; the output is returned
// either way, so a later comparison may fail as well.
std::string run(const std::vector<std::string>& argv) {
  auto out = ::tovarn::testing::run_program(argv);
  EXPECT_TRUE(out.exited_zero) << argv[0] << ": " << out.text;
  return out.text;
}

std::string peer() {
  return std::string(TOVARN_TEST_DIR) + "/padlock_peer.py";
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives mode 0 besides the recorded failure.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A set, because directory iteration has no fixed order. Entries of subfolders are not visited.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Which of the keyrings, each under the label of its role, opens a body: the first that does, and
// the generation that sealed it.
struct Opener {
  // The name is what the expected outcome spells out, as in "vault 3". The keyring is borrowed and
  // must outlive the Opener.
  const char* name;
  const Keyring* keyring;
  std::string_view label;
};

// Gives "name generation" for the first opener that succeeds, or "nothing". The order of the
// openers therefore matters if two could open the same body. A body without a generation is
// reported as 0.
std::string opened_by(const Bytes& body, const notes::NoteItem& item, const ItemId& id,
                      std::initializer_list<Opener> openers) {
  for (const auto& o : openers) {
    auto opened = notes::note::open_sealed(body, *o.keyring, o.label, id);
    // Failing to open is the normal answer for a wrong pair, so it is skipped and not recorded.
    if (!opened) continue;
    EXPECT_EQ(opened->item, item) << o.name;
    return std::string(o.name) + " " + std::to_string(opened->generation.value_or(0));
  }
  return "nothing";
}

TEST(SealItem, KeyAndLabelOfTheNamespace) {
  // The salts keep equal generation numbers apart: the key of generation 1 starts with byte 1 in
  // this ring, 51 in `newer` and 101 in `older`. A body sealed with the wrong ring cannot open by
  // coincidence.
  const Keyring vault_ring = keyring_of({1, 2, 3});
  const Keyring newer = keyring_of({1, 2}, 50);
  const Keyring older = keyring_of({1}, 100);
  const ItemId id = id_of(9);
  const notes::NoteItem note = note_of("Plans\nfor the week", {"work"});
  notes::Folder folder_record;
  folder_record.name = base::SecretString("Projects");
  folder_record.time = 1'700'000'000'000;
  const notes::NoteItem folder = folder_record;

  struct Case {
    const char* name;
    notes::SealKeys keys;
    const notes::NoteItem* item;
    std::string outcome;
  };
  // The highest generation of the chosen ring seals: 3 of {1, 2, 3}, 2 of {1, 2}. With both shared
  // rings present the current one wins, and the older one is used when it stands alone. The
  // outcome column holds either an opener and generation or the error text.
  const Case cases[] = {
      {"private", sk::Private{vault_ring}, &note, "vault 3"},
      {"private folder", sk::Private{vault_ring}, &folder, "vault 3"},
      {"shared, both keyrings", sk::Shared{newer, older}, &note, "newer 2"},
      {"shared, current only", sk::Shared{newer, std::nullopt}, &folder, "newer 2"},
      {"shared, shared.keys only", sk::Shared{std::nullopt, older}, &note, "older 1"},
      {"shared, no keyring", sk::Shared{}, &note, "note is encrypted and the vault is locked"},
      {"locked", sk::Locked{}, &note, "note is encrypted and the vault is locked"},
  };
  for (const auto& c : cases) {
    auto body = note::seal_item(*c.item, c.keys, id);
    // Both kinds of mistake are caught: an unexpected error is compared with a text such as "vault
    // 3", and an unexpected body goes on to be compared with the error text.
    if (!body) {
      EXPECT_EQ(outcome(body.error()), c.outcome) << c.name;
      continue;
    }
    ASSERT_EQ(body->front(), notes::kSealedMarker) << c.name;
    // Each keyring is tried under every label but its own too: only the right pair opens.
    EXPECT_EQ(opened_by(*body, *c.item, id,
                        {{"vault", &vault_ring, labels::kPrivateNote},
                         {"newer", &newer, labels::kSharedNoteV2},
                         {"older", &older, labels::kSharedNoteV1},
                         {"vault as shared", &vault_ring, labels::kSharedNoteV2},
                         {"newer as older", &newer, labels::kSharedNoteV1},
                         {"older as newer", &older, labels::kSharedNoteV2}}),
              c.outcome)
        << c.name;
  }
}

// Same note, key and id, sealed once as a Note and once as a NoteItem. The bytes must differ while
// both bodies open to the same item.
TEST(SealItem, FreshNonceEachTimeAndTheNoteOverloadAgrees) {
  const Keyring ring = keyring_of({1});
  const ItemId id = id_of(3);
  const auto note = note_of("same text", {"t"});
  auto first = note::seal_item(note, sk::Private{ring}, id);
  auto second = note::seal_item(notes::NoteItem(note), sk::Private{ring}, id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto* body : {&*first, &*second}) {
    auto opened = notes::note::open_item(false, *body, sk::Private{ring}, id);
    ASSERT_TRUE(opened) << outcome(opened.error());
    EXPECT_EQ(opened->item, notes::NoteItem(note));
  }
}

TEST(SealSent, OpensInPythonWithTheRecipientsSecretKey) {
  TempDir dir;
  run({"/usr/bin/python3", peer(), "keypair", dir.path().string()});
  const auto public_bytes = read_file(dir / "public.key");
  const auto secret_bytes = read_file(dir / "secret.key");
  // The sizes are asserted before the copies below, which write into fixed-size arrays and would
  // run past their end on a longer file.
  ASSERT_EQ(public_bytes.size(), proto::PublicKey::kSize);
  ASSERT_EQ(secret_bytes.size(), vault::kKeySize);
  proto::PublicKey recipient;
  std::copy(public_bytes.begin(), public_bytes.end(), recipient.bytes.begin());

  const ItemId id = id_of(0x5e, 0x77);
  const auto note = note_of("Sent to you\nwith a ž and a long enough line to pass the first block",
                            {"alice", "work"});
  auto body = note::seal_sent(note, recipient, id);
  ASSERT_TRUE(body) << outcome(body.error());
  // The expected length is built from the padded encoding, a multiple of 256, so it follows the
  // text if that is edited. A padded size of 256 would give a body of 1 + 57 + 256 + 16 = 330
  // bytes.
  const auto padded = notes::note::pad(notes::note::encode_note(note)).size();
  EXPECT_EQ(padded % 256, 0u);
  EXPECT_EQ(body->size(), 1 + 57 + padded + 16);
  EXPECT_EQ(body->front(), notes::kLockedMarker);

  write_file(dir / "body.bin", *body);
  // The program prints the text and then each tag on a line of its own, in the note's order.
  EXPECT_EQ(run({"/usr/bin/python3", peer(), "open", dir.path().string(), proto::to_string(id)}),
            "Sent to you\nwith a ž and a long enough line to pass the first block\nalice\nwork\n");

  // The recipient's own reader agrees, and only for this item.
  vault::Key secret;
  std::copy(secret_bytes.begin(), secret_bytes.end(), secret.mut().begin());
  const auto padlock = vault::Padlock::from_secret(secret);
  auto opened = notes::note::open_sent(*body, &padlock, nullptr, id);
  ASSERT_TRUE(opened) << outcome(opened.error());
  EXPECT_EQ(*opened, note);
  // This id differs from the sealing one in its last byte alone, 0x78 against 0x77, which is
  // enough for the body to be refused.
  EXPECT_FALSE(notes::note::open_sent(*body, &padlock, nullptr, id_of(0x5e, 0x78)));

  // Locking the same note to the same recipient again must give different bytes.
  auto again = note::seal_sent(note, recipient, id);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *body);
}

TEST(SealSent, RefusesAPadlockThatIsNoValidKey) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each string is 64 hex digits, so from_hex accepts it as a key and the refusal has to come from
  // seal_sent.
  const Case cases[] = {
      {"all zero", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"one", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
  };
  for (const auto& c : cases) {
    auto key = proto::PublicKey::from_hex(c.hex);
    ASSERT_TRUE(key) << c.name;
    auto body = note::seal_sent(note_of("never locked"), *key, id_of(1));
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(outcome(body.error()),
              "note does not open: that account's padlock is not a valid key; nothing is locked "
              "in it")
        << c.name;
  }
}

TEST(SharedKeysFile, OwnerOnlyWithNoTemporaryFileLeft) {
  TempDir dir;
  // Other users may enter the folder, so that what they can read below depends on each file's own
  // mode.
  fs::permissions(dir.path(), fs::perms(0755));
  const auto path = dir / "shared.keys";
  const auto control = dir / "control";
  const Bytes old_content{'o', 'l', 'd'};
  write_file(path, old_content);
  write_file(control, old_content);
  // The file being replaced starts out readable by all, so a writer that kept the old mode would
  // fail the 0600 check.
  fs::permissions(path, fs::perms(0644));
  fs::permissions(control, fs::perms(0644));

  const Keyring vault_ring = keyring_of({1, 2});
  const Keyring shared = keyring_of({1, 2, 3}, 7);
  // The owner-only mode is the writer's, not the umask's.
  const mode_t mask = ::umask(0);
  // The mask is put back before the result is asserted: a failed ASSERT returns from the test and
  // would leave the whole process with mask 0.
  auto written = vault::shared::write_keys_file(path, vault_ring, shared);
  ::umask(mask);
  ASSERT_TRUE(written) << vault::to_string(written.error());

  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"control", "shared.keys"}));
  EXPECT_NE(read_file(path), old_content);
  auto read = vault::shared::read_keys_file(path, vault_ring);
  // Two layers are checked, the read itself and whether it found a keyring. The error is asked for
  // only when the read failed.
  ASSERT_TRUE(read && *read) << (read ? "missing" : vault::to_string(read.error()));
  EXPECT_EQ((*read)->encode(), shared.encode());

  // Root reads anything, so whether another user can is asked as that user; the control file,
  // readable by all, shows the check itself works.
  if (::geteuid() == 0) {
    // Dropping the supplementary groups along with user and group leaves just the permissions for
    // others to decide.
    auto as_nobody = [](const fs::path& p) {
      return ::tovarn::testing::run_program(
                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", p.string()})
          .exited_zero;
    };
    EXPECT_TRUE(as_nobody(control));
    EXPECT_FALSE(as_nobody(path));
  }
}

TEST(SharedKeysFile, AFailedReplacementLeavesWhatWasThere) {
  TempDir dir;
  const auto path = dir / "shared.keys";
  // A folder in the file's place: the new file is written, but cannot be renamed over it.
  fs::create_directory(path);
  // The entry inside lets the test see that the folder's contents survive the failed write too.
  write_file(path / "kept", Bytes{1});

  auto written = vault::shared::write_keys_file(path, keyring_of({1}), keyring_of({1}, 9));
  ASSERT_FALSE(written);
  EXPECT_EQ(vault::to_string(written.error()), "could not access " + path.string());
  // The temporary file must be removed on the failure path as well; a leftover would show up as a
  // second name.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"shared.keys"}));
  EXPECT_EQ(names_in(path), (std::set<std::string>{"kept"}));
}

}  // namespace
}  // namespace tovarn::notes_app
