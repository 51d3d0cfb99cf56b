/*
 * Holds the device settings to exact JSON bytes and exact error texts, with Python's json module
 * as the reference for the layout. Settings are written and read back in memory first, then
 * through files in a temporary folder, where missing, malformed and unreadable files are tried
 * too. The ptrace scope reader is put through similar fixture files, and the core dump limit is
 * read from outside a running child. Permission checks and the core dump limit are tested in
 * forked children, so dropped privileges and lowered limits do not stay with the test process.
 */
#include "tovarn/pass/device.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass::device {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next read sees the content.
void put(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened gives an empty string, not a failure.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What Python's json module writes for the settings given as JSON, keys in the given order.
std::string python_dumps(const std::string& json) {
  // The JSON is passed as an argument of its own, so its quotes and backslashes need no shell
  // escaping. Python's dicts keep insertion order, which keeps the keys in the order given.
  auto out = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "sys.stdout.write(json.dumps(json.loads(sys.argv[1]), indent=2, ensure_ascii=False))",
       json});
  EXPECT_TRUE(out.exited_zero) << out.text;
  return out.text;
}

// The record as an ordered JSON value built field by field, apart from the writer under test.
nlohmann::ordered_json as_json(const DeviceSettings& s) {
  // The ordered type keeps keys as they are inserted, so the order of the assignments below is the
  // order expected in the file. A new field must be added at the same place as in the writer.
  nlohmann::ordered_json j;
  // A text that is not set is written as null; its key is not left out.
  auto text = [](const std::optional<std::string>& t) {
    return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
  };
  j["close_to_tray"] = s.close_to_tray;
  j["told_about_tray"] = s.told_about_tray;
  j["quick_access"] = s.quick_access;
  j["quick_keys"] = text(s.quick_keys);
  j["quick_note"] = s.quick_note;
  j["clips"] = s.clips;
  j["clips_days"] = s.clips_days;
  j["clips_off"] = s.clips_off;
  j["quick_note_server"] = text(s.quick_note_server);
  j["site_icons"] = s.site_icons;
  j["notes_disconnected"] = s.notes_disconnected;
  return j;
}

// Every field differs from its default, so a field that the writer or the reader forgot would
// break the round trip.
DeviceSettings full() {
  DeviceSettings s;
  s.close_to_tray = false;
  s.told_about_tray = true;
  s.quick_access = false;
  s.quick_keys = "Ctrl+Shift+K";
  s.quick_note = false;
  s.clips = false;
  // The largest value an unsigned 32-bit number holds, 2^32 - 1.
  s.clips_days = 4294967295;
  // Covers the escaping rules: quotes, backslashes and control characters are escaped, while
  // non-ASCII letters, the slash and the byte 0x7f stay as they are.
  s.clips_off = {"home \"lab\"", "Ünïcode ☃ \\ / \x7f", "tab\tnew\nline\x01\x1f\b\f\r"};
  s.quick_note_server = "Žiga's";
  s.site_icons = true;
  s.notes_disconnected = true;
  return s;
}

TEST(DeviceSettings, DefaultsAsPythonWritesThem) {
  auto out = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "D = {'close_to_tray': True, 'told_about_tray': False, 'quick_access': True,\n"
       "     'quick_keys': None, 'quick_note': True, 'clips': True, 'clips_days': 7,\n"
       "     'clips_off': [], 'quick_note_server': None, 'site_icons': False,\n"
       "     'notes_disconnected': False}\n"
       "sys.stdout.write(json.dumps(D, indent=2, ensure_ascii=False))"});
  ASSERT_TRUE(out.exited_zero) << out.text;
  EXPECT_EQ(DeviceSettings{}.to_json(), out.text);
  // The file ends with the closing brace, without a newline.
  EXPECT_FALSE(out.text.ends_with('\n'));
}

TEST(DeviceSettings, WriterMatchesPython) {
  DeviceSettings one_server;
  one_server.clips_off = {"only"};
  // Between them the two records cover lists of several entries and of one, and optional texts
  // that are set and not set. An empty list is covered by the defaults test.
  for (const DeviceSettings& s : {full(), one_server}) {
    std::string written = s.to_json();
    EXPECT_EQ(written, python_dumps(as_json(s).dump())) << written;
    auto back = DeviceSettings::from_json(written);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
  }
}

TEST(DeviceSettings, ReadTable) {
  DeviceSettings days0;
  days0.clips_days = 0;
  DeviceSettings tray_off;
  tray_off.close_to_tray = false;
  DeviceSettings keys;
  keys.quick_keys = "Ctrl+K";
  DeviceSettings servers;
  servers.clips_off = {"a", "b"};
  DeviceSettings max_days;
  max_days.clips_days = 4294967295;

  // 129 arrays inside each other. The outermost is taken as the record and the next one as its
  // first field, a flag, so the error is about a sequence where a boolean belongs.
  std::string deep_129 = std::string(129, '[') + std::string(129, ']');
  // Just {"clips_off": []}, one level of list inside the record.
  std::string deep_ok = "{\"clips_off\": " + std::string(1, '[') + "]}";
  std::string unknown =
      "unknown field `home`, expected one of `close_to_tray`, `told_about_tray`, "
      "`quick_access`, `quick_keys`, `quick_note`, `clips`, `clips_days`, `clips_off`, "
      "`quick_note_server`, `site_icons`, `notes_disconnected`";

  struct Case {
    const char* name;
    std::string text;
    // Selects the kind of case: with settings the text must be read as exactly these, without them
    // it must be refused with exactly this error.
    std::optional<DeviceSettings> settings;  // or the error
    std::string error = {};
  };
  // A record may also be an array, its values taken in field order: "[false]" sets close_to_tray
  // and leaves the rest at their defaults. There are eleven fields, so twelve values are refused.
  // Days run from 0 to 4294967295; one more, a negative number, a fraction and even 1e3 are
  // errors. Null is accepted for the optional texts but not for flags or lists, and a repeated or
  // unknown key is never skipped.
  const Case cases[] = {
      {"empty object", "{}", DeviceSettings{}},
      {"white space around", " \n\t{ } \r\n ", DeviceSettings{}},
      {"days only", R"({"clips_days": 0})", days0},
      {"days at most u32", R"({"clips_days": 4294967295})", max_days},
      {"keys null", R"({"quick_keys": null})", DeviceSettings{}},
      {"keys text", R"({"quick_keys": "Ctrl+K"})", keys},
      {"servers", R"({"clips_off": ["a", "b"]})", servers},
      {"empty list", deep_ok, DeviceSettings{}},
      {"array of one", "[false]", tray_off},
      {"empty array", "[]", DeviceSettings{}},
      {"full array",
       R"([false, true, false, "Ctrl+Shift+K", false, false, 4294967295,)"
       R"( ["home \"lab\"", "Ünïcode ☃ \\ / )"
       "\x7f"
       R"(", "tab\tnew\nline\u0001\u001f\b\f\r"], "Žiga's", true, true])",
       full()},
      {"duplicate", R"({"close_to_tray": false, "close_to_tray": true})", std::nullopt,
       "duplicate field `close_to_tray`"},
      {"unknown", R"({"clips": true, "home": 1})", std::nullopt, unknown},
      {"twelve values", "[true,true,true,null,true,true,7,[],null,true,true,true]", std::nullopt,
       "invalid length 12, expected at most 11 values"},
      {"negative days", R"({"clips_days": -1})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {"days above u32", R"({"clips_days": 4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {"fraction", R"({"clips_days": 1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected u32"},
      {"exponent", R"({"clips_days": 1e3})", std::nullopt,
       "invalid type: floating point `1e3`, expected u32"},
      {"days as text", R"({"clips_days": "7"})", std::nullopt,
       "invalid type: string \"7\", expected u32"},
      {"number for a flag", R"({"close_to_tray": 1})", std::nullopt,
       "invalid type: integer `1`, expected a boolean"},
      {"null for a flag", "[null]", std::nullopt, "invalid type: null, expected a boolean"},
      {"non-text in list", R"({"clips_off": ["a", 1]})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {"list in list", R"({"clips_off": [[]]})", std::nullopt,
       "invalid type: sequence, expected a string"},
      {"null list", R"({"clips_off": null})", std::nullopt,
       "invalid type: null, expected a sequence"},
      {"object for a text", R"({"quick_note_server": {}})", std::nullopt,
       "invalid type: map, expected a string"},
      {"not a record", "true", std::nullopt,
       "invalid type: boolean `true`, expected struct DeviceSettings"},
      {"trailing", "{} x", std::nullopt, "trailing characters"},
      {"second value", "{}{}", std::nullopt, "trailing characters"},
      {"129 levels", deep_129, std::nullopt, "invalid type: sequence, expected a boolean"},
  };
  for (const Case& c : cases) {
    auto got = DeviceSettings::from_json(c.text);
    if (c.settings) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *c.settings) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

TEST(DeviceSettings, SyntaxErrorsAreRefused) {
  // Text that is not JSON at all: nothing, an open brace, a cut-off word, a leading zero, a plus
  // sign, a trailing comma and a stray control character. Only the words "syntax error" are
  // required, not the full message.
  for (std::string_view text :
       {"", "{", R"({"close_to_tray": tru})", R"({"clips_days": 07})", R"({"clips_days": +7})",
        "[true,]", "{\"close_to_tray\"\x01: true}"}) {
    auto got = DeviceSettings::from_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().message.find("syntax error"), std::string::npos)
        << text << ": " << got.error().message;
  }
}

TEST(DeviceSettings, FileReadAndWrite) {
  TempDir dir;
  fs::path path = dir / "pass.device";

  // No file: the defaults, and reading writes nothing.
  auto missing = DeviceSettingsFile::read(path);
  ASSERT_TRUE(missing) << base::error_chain(missing.error());
  EXPECT_EQ(missing->settings, DeviceSettings{});
  EXPECT_FALSE(fs::exists(path));

  missing->settings = full();
  // The file object remembers the path it was read from, even though nothing was there, so save()
  // needs no argument.
  ASSERT_TRUE(missing->save());
  EXPECT_EQ(content_of(path), full().to_json());
  // The content goes into a ".new" file first and is renamed into place, so none may be left after
  // a success.
  EXPECT_FALSE(fs::exists(dir / "pass.device.new"));
  auto back = DeviceSettings::read(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full());

  // A file that reads well but does not parse gives an error that names the path and then the
  // parser's reason.
  put(path, R"({"close_to_tray": true, "close_to_tray": false})");
  auto duplicate = DeviceSettings::read(path);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(base::error_chain(duplicate.error()),
            path.string() + " is not valid: duplicate field `close_to_tray`");

  // The byte 0xff never occurs in UTF-8. This is reported as a failure to read, before any JSON is
  // looked at.
  put(path, "{\"quick_keys\": \"\xff\"}");
  auto broken = DeviceSettings::read(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(base::error_chain(broken.error()),
            "reading " + path.string() + ": stream did not contain valid UTF-8");

  fs::remove(path);
  // On Linux a folder can be opened for reading, but reading from it fails.
  fs::create_directory(path);
  auto folder = DeviceSettings::read(path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(base::error_chain(folder.error()), "reading " + path.string() + ": Is a directory");
}

TEST(DeviceSettings, WriteFailures) {
  TempDir dir;
  // The parent folder does not exist, and writing does not create it.
  fs::path nowhere = dir / "missing" / "pass.device";
  auto no_folder = DeviceSettings{}.write(nowhere);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(base::error_chain(no_folder.error()),
            "writing " + nowhere.string() + ": No such file or directory");

  // A folder in the file's place cannot be renamed over: the ".new" file stays behind.
  fs::path taken = dir / "pass.device";
  fs::create_directories(taken / "inside");
  auto renamed = DeviceSettings{}.write(taken);
  ASSERT_FALSE(renamed);
  // Only the start of the message is compared; the system's reason for the failed rename is left
  // open.
  EXPECT_EQ(base::error_chain(renamed.error()).rfind("writing " + taken.string() + ": ", 0), 0u);
  // The failure comes at the last step, so the ".new" file already holds the complete content.
  EXPECT_EQ(content_of(dir / "pass.device.new"), DeviceSettings{}.to_json());
}

// Runs `body` in a child process as the unprivileged user 65534 and gives back what it returned:
// root reads every file, so only such a user meets a permission check.
std::string as_nobody(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Sent back unless body() runs, so a failed change of user shows up as a wrong text in the
    // caller's comparison.
    std::string out = "could not drop privileges";
    // A test run without root is unprivileged already and runs the body directly. Otherwise the
    // groups go first, then the group id and last the user id: once root is given up, the other
    // two could no longer be changed.
    if (::geteuid() != 0 ||
        (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0))
      out = body();
    // The pipe carries the text to the parent. The child then leaves with _exit, which runs no
    // destructors, so it does not clean up objects such as the TempDir that the parent still uses.
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own writing end, so read returns 0 once the child is gone. It reads
  // to the end before waiting, since a child with more text than the pipe holds would otherwise
  // block for good.
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(DeviceSettings, UnreadableFileIsAPermissionError) {
  TempDir dir;
  // The other user must be able to enter the folder, so that the only thing refused is the file
  // itself.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::path path = dir / "pass.device";
  put(path, "{}");
  fs::permissions(path, fs::perms::none);
  std::string got = as_nobody([&] {
    auto r = DeviceSettings::read(path);
    if (r) return std::string("read");
    // The kind of error and its code are checked too, not only the text, so callers can tell a
    // permission problem from other failures.
    auto* read = r.error().get_if<DeviceError::Read>();
    return base::error_chain(r.error()) +
           (read && read->code == std::errc::permission_denied ? " (permission)" : "");
  });
  EXPECT_EQ(got, "reading " + path.string() + ": Permission denied (permission)");
}

TEST(PtraceScope, Fixtures) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::path path = dir / "ptrace_scope";
  // The message quotes the content without the white space around it: a file with only a newline
  // "holds , not a number".
  auto not_a_number = [&](std::string_view text) {
    return path.string() + " holds " + std::string(text) + ", not a number";
  };
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::string expected;
  };
  // Zero is classic and 1 to 255 are restricted. One plus sign, leading zeros and surrounding
  // white space are accepted: "007" is 7. 256 and -1 are out of range and get the same error as
  // text that is no number.
  const Case cases[] = {
      {"1\n", "restricted 1"},      {"0", "classic"},
      {"+2", "restricted 2"},       {" 255\t\n", "restricted 255"},
      {"007", "restricted 7"},      {"256", not_a_number("256")},
      {"-1", not_a_number("-1")},   {"abc", not_a_number("abc")},
      {"+", not_a_number("+")},     {"++1", not_a_number("++1")},
      {"1 2", not_a_number("1 2")}, {"\n", not_a_number("")},
      {std::nullopt, "no yama"},
  };
  for (const Case& c : cases) {
    // Each case starts without the file, so the last one, which has no content, really finds none.
    fs::remove(path);
    if (c.content) put(path, *c.content);
    auto got = ptrace_scope(path);
    std::string shown;
    if (!got)
      shown = base::error_chain(got.error());
    else if (auto* r = got->get_if<PtraceScope::Restricted>())
      shown = "restricted " + std::to_string(r->scope);
    else
      shown = got->is<PtraceScope::Classic>() ? "classic" : "no yama";
    EXPECT_EQ(shown, c.expected) << c.content.value_or("(none)");
    if (got) {
      // Memory counts as open in the classic mode and without Yama, and as closed for every
      // restricted scope.
      EXPECT_EQ(got->memory_open(), !got->is<PtraceScope::Restricted>());
    }
  }

  // The last case removed the file, so it is written again. One that exists but cannot be read
  // must be an error, not taken for a system without Yama.
  put(path, "1\n");
  fs::permissions(path, fs::perms::none);
  std::string denied = as_nobody([&] {
    auto r = ptrace_scope(path);
    return r ? std::string("read") : base::error_chain(r.error());
  });
  EXPECT_EQ(denied, "reading " + path.string() + ": Permission denied");
}

TEST(CoreDumps, LimitIsZeroInTheChild) {
  // Two pipes keep the processes in step: the child reports on the first that its limit is set,
  // and waits on the second until the parent has looked.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Called only in the child, so the test process keeps its own limit.
    char c = disable_core_dumps() ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    // Keeps the child alive while the parent reads its limits under /proc; they could not be read
    // any more after it had exited.
    [[maybe_unused]] auto r = ::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has made the call. Reading the limits earlier could show the old ones.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  std::string limits = content_of("/proc/" + std::to_string(pid) + "/limits");
  [[maybe_unused]] auto w = ::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  std::istringstream lines(limits);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Max core file size")) continue;
    found = true;
    // The limit's name contains spaces, so it is cut off before the rest is split into words: the
    // soft limit first, then the hard one.
    std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << line;
    // The hard limit counts as well: with only the soft one at zero, the process could raise it
    // again.
    EXPECT_EQ(hard, "0") << line;
  }
  // Without this the test would pass if no line matched, since the checks above would never run.
  EXPECT_TRUE(found) << limits;
}

}  // namespace
}  // namespace tovarn::pass::device
