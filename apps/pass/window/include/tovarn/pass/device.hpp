#pragma once
// What belongs to this device rather than to a vault: the device settings file `pass.device`
// (one for all servers, in the data folder), and the memory protection of the running program
// (core dumps off, the kernel's rule for attaching to another process).
//
// The settings file is read strictly: a hand-edited file with an unknown or repeated key or a
// wrong type is refused, never repaired, so the user sees exactly what is wrong with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::pass::device {

// A settings file larger than this is refused unread.
inline constexpr std::size_t kMaxSettingsFile = std::size_t{1} << 20;
// Deeper nesting is refused before any of it is looked at.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::string_view kPtraceScopePath = "/proc/sys/kernel/yama/ptrace_scope";

// Why the JSON text is not a settings record, in the reader's words.
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};
std::string to_string(const JsonError& e);
std::optional<base::Cause> cause(const JsonError& e);

namespace device_error {
// "reading {path}", caused by the system's error.
struct Read {
  std::filesystem::path path;
  std::error_code code;
  friend bool operator==(const Read&, const Read&) = default;
};
// "reading {path}", caused by "stream did not contain valid UTF-8".
struct NotUtf8 {
  std::filesystem::path path;
  friend bool operator==(const NotUtf8&, const NotUtf8&) = default;
};
// "{path} is not valid", caused by the reader's error.
struct Invalid {
  std::filesystem::path path;
  JsonError error;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
// "writing {path}" (the target, also when its ".new" sibling failed), caused by the system's
// error.
struct Write {
  std::filesystem::path path;
  std::error_code code;
  friend bool operator==(const Write&, const Write&) = default;
};
// "{path} holds {text}, not a number"
struct NotANumber {
  std::filesystem::path path;
  std::string text;
  friend bool operator==(const NotANumber&, const NotANumber&) = default;
};
// The system's text for the error of setrlimit.
struct Limit {
  std::error_code code;
  friend bool operator==(const Limit&, const Limit&) = default;
};
}  // namespace device_error

struct DeviceError
    : base::ErrorVariant<device_error::Read, device_error::NotUtf8, device_error::Invalid,
                         device_error::Write, device_error::NotANumber, device_error::Limit> {
  using Read = device_error::Read;
  using NotUtf8 = device_error::NotUtf8;
  using Invalid = device_error::Invalid;
  using Write = device_error::Write;
  using NotANumber = device_error::NotANumber;
  using Limit = device_error::Limit;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const DeviceError& e);
std::optional<base::Cause> cause(const DeviceError& e);

template <class T>
using Result = base::Result<T, DeviceError>;

struct DeviceSettings {
  bool close_to_tray = true;
  bool told_about_tray = false;
  bool quick_access = true;
  std::optional<std::string> quick_keys;  // none: "Ctrl+Alt+P"
  bool quick_note = true;
  bool clips = true;
  std::uint32_t clips_days = 7;
  std::vector<std::string> clips_off;  // server names that record no clips
  std::optional<std::string> quick_note_server;
  bool site_icons = false;
  bool notes_disconnected = false;

  // The keys in the order the file has them.
  static constexpr std::string_view kKeys[] = {
      "close_to_tray",     "told_about_tray", "quick_access",      "quick_keys",
      "quick_note",        "clips",           "clips_days",        "clips_off",
      "quick_note_server", "site_icons",      "notes_disconnected"};

  // The file's record; a missing file is the defaults.
  [[nodiscard]] static Result<DeviceSettings> read(const std::filesystem::path& path);
  // An object with any of the keys, each at most once, or an array of at most eleven values in
  // key order; the rest take their defaults.
  [[nodiscard]] static base::Result<DeviceSettings, JsonError> from_json(std::string_view text);
  // Indented by two spaces, every key present, no line feed after the closing brace.
  [[nodiscard]] std::string to_json() const;
  // Through "<name>.new" in the same folder, synced, then renamed over the target. A failed
  // rename leaves the ".new" file.
  [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;

  // One key and its value, after a comma unless it is the first; `to_json` is made of these.
  static void write_bool_field(std::string& out, std::string_view key, bool value);
  static void write_text_field(std::string& out, std::string_view key,
                               const std::optional<std::string>& value);
  static void write_number_field(std::string& out, std::string_view key, std::uint32_t value);
  static void write_list_field(std::string& out, std::string_view key,
                               const std::vector<std::string>& value);

  friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

// The record as the window keeps it: with the file it came from, where every change goes back.
struct DeviceSettingsFile {
  std::filesystem::path path;
  DeviceSettings settings;

  [[nodiscard]] static Result<DeviceSettingsFile> read(const std::filesystem::path& path);
  // Writes the record to the file it was read from.
  [[nodiscard]] Result<void> save() const;
};

// Sets the soft and the hard limit of the core file size to 0: a crash writes no memory to disk.
[[nodiscard]] Result<void> disable_core_dumps();

namespace scope {
// The file holds 1 to 255: only a parent, or nobody, may attach.
struct Restricted {
  std::uint8_t scope = 1;
  friend bool operator==(const Restricted&, const Restricted&) = default;
};
// The file holds 0: every process of the user may attach.
struct Classic {
  friend bool operator==(const Classic&, const Classic&) = default;
};
// There is no Yama module, so nothing limits attaching beyond the user.
struct NoYama {
  friend bool operator==(const NoYama&, const NoYama&) = default;
};
}  // namespace scope

struct PtraceScope : base::OneOf<scope::Restricted, scope::Classic, scope::NoYama> {
  using Restricted = scope::Restricted;
  using Classic = scope::Classic;
  using NoYama = scope::NoYama;
  using OneOf::OneOf;
  // Whether other programs of the same user can read this one's memory.
  [[nodiscard]] bool memory_open() const { return !is<Restricted>(); }
};

// Reads the Yama ptrace scope; changes nothing. The path is the kernel's, or a test's fixture.
[[nodiscard]] Result<PtraceScope> ptrace_scope(
    const std::filesystem::path& path = std::filesystem::path(kPtraceScopePath));

}  // namespace tovarn::pass::device
