/*
 * Keeps the device's settings in a JSON file, and handles two process matters: turning core dumps
 * off and reading the ptrace scope. Reading goes from the file's bytes through a UTF-8 check to
 * SettingsReader, which fills a DeviceSettings straight from the parser's events. Writing builds
 * the JSON by hand, field by field, and replaces the file by a rename. The position of a key in
 * DeviceSettings::kKeys ties both directions together: to_json and the reader use the same
 * numbers. Failures come back as a DeviceError, whose text and cause are separate functions.
 */
#include "tovarn/pass/device.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tovarn/base/file.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::device {
namespace fs = std::filesystem;
using base::Overloaded;

std::string to_string(const JsonError& e) {
  return e.message;
}
std::optional<base::Cause> cause(const JsonError&) {
  return std::nullopt;
}

// Says what was being done, while cause below gives the reason. Read and NotUtf8 share one text,
// so only their causes tell them apart. NotANumber and Limit say everything here and have no
// cause.
std::string to_string(const DeviceError& e) {
  return std::visit(
      Overloaded{
          [](const DeviceError::Read& v) { return fmt::format("reading {}", v.path.string()); },
          [](const DeviceError::NotUtf8& v) { return fmt::format("reading {}", v.path.string()); },
          [](const DeviceError::Invalid& v) {
            return fmt::format("{} is not valid", v.path.string());
          },
          [](const DeviceError::Write& v) { return fmt::format("writing {}", v.path.string()); },
          [](const DeviceError::NotANumber& v) {
            return fmt::format("{} holds {}, not a number", v.path.string(), v.text);
          },
          [](const DeviceError::Limit& v) { return base::io_text(v.code); },
      },
      e.kind);
}

// The last handler takes every kind not listed above it, so a newly added kind compiles without a
// cause unless it gets its own handler.
std::optional<base::Cause> cause(const DeviceError& e) {
  return std::visit(Overloaded{
                        [](const DeviceError::Read& v) -> std::optional<base::Cause> {
                          return base::Cause::io(v.code);
                        },
                        [](const DeviceError::NotUtf8&) -> std::optional<base::Cause> {
                          return base::Cause::text("stream did not contain valid UTF-8");
                        },
                        [](const DeviceError::Invalid& v) -> std::optional<base::Cause> {
                          return base::Cause::of(v.error);
                        },
                        [](const DeviceError::Write& v) -> std::optional<base::Cause> {
                          return base::Cause::io(v.code);
                        },
                        [](const auto&) -> std::optional<base::Cause> { return std::nullopt; },
                    },
                    e.kind);
}

namespace {

constexpr std::size_t kKeyCount = std::size(DeviceSettings::kKeys);
// Position of the clips_off key, the one field that holds a list. It must match the index to_json
// writes that list under.
constexpr std::size_t kClipsOff = 7;

// Reads one settings record from the parser's events, refusing the first thing that is not part
// of one; the parser stops at the first refusal, so nothing after it is ever held.
class SettingsReader {
 public:
  using json = nlohmann::json;

  // Each scalar event is wrapped in a type of its own, so that value and its helpers can choose by
  // type at compile time and describe can name what was found.
  bool null() { return value(Null{}); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(Signed{v}); }
  bool number_unsigned(json::number_unsigned_t v) { return value(Unsigned{v}); }
  bool number_float(json::number_float_t, const json::string_t& s) { return value(Float{s}); }
  bool string(json::string_t& v) { return value(Text{&v}); }
  bool binary(json::binary_t&) { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) { return open("map", false); }
  // Keys come from the record alone, since open refuses any nested object. The key's index is kept
  // in field_ for the value that follows. Keys missing from the file are not noticed, so their
  // fields keep the defaults of DeviceSettings.
  bool key(json::string_t& k) {
    std::size_t i = 0;
    while (i < kKeyCount && DeviceSettings::kKeys[i] != k) ++i;
    if (i == kKeyCount) {
      std::string expected;
      for (auto name : DeviceSettings::kKeys)
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
      return fail(fmt::format("unknown field `{}`, expected one of {}", k, expected));
    }
    // Without this check a repeated key would silently overwrite the earlier value.
    if (seen_[i]) return fail(fmt::format("duplicate field `{}`", k));
    seen_[i] = true;
    field_ = i;
    return true;
  }
  bool end_object() { return up(); }
  bool start_array(std::size_t) { return open("sequence", true); }
  bool end_array() { return up(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The record was already closed, so whatever the parser stumbled over comes after it.
    if (done_) return fail("trailing characters");
    // The library puts its own tag first: "[json.exception.parse_error.101] parse error at ...".
    std::string_view what = ex.what();
    if (auto tag_end = what.find("] "); what.starts_with('[') && tag_end != what.npos)
      what.remove_prefix(tag_end + 2);
    return fail(std::string(what));
  }

  [[nodiscard]] const std::optional<JsonError>& error() const { return error_; }
  [[nodiscard]] DeviceSettings& settings() { return out_; }

 private:
  enum class Top { None, Object, Array };
  struct Null {};
  struct Signed {
    std::int64_t v;
  };
  struct Unsigned {
    std::uint64_t v;
  };
  // Refers to the number as it was written, for use in messages. It is valid only during the
  // parser's callback.
  struct Float {
    const std::string& text;
  };
  // Points at the parser's own string, so the text can be moved into the settings instead of
  // copied.
  struct Text {
    std::string* v;
  };

  // Returning false is what makes the parser stop, so callers pass this result straight on.
  bool fail(std::string message) {
    error_ = JsonError{std::move(message)};
    return false;
  }

  // A new object or array inside the container at `depth_`.
  bool open(std::string_view what, bool array) {
    // The level before the increment is the container the new value sits in, and that is what an
    // error message has to describe. Level 0 is outside the record, 1 is inside it, 2 is inside
    // the clips_off list.
    std::size_t level = depth_;
    if (++depth_ > kMaxJsonDepth) return fail("recursion limit exceeded");
    // The record may be an object with keys or an array with the values in the order of kKeys. An
    // array may end early, and the remaining fields then keep their defaults.
    if (level == 0) {
      top_ = array ? Top::Array : Top::Object;
      return true;
    }
    if (level == 1) {
      if (!next_field()) return false;
      if (array && field_ == kClipsOff) {
        // The list in the file replaces the default one instead of adding to it. Its strings
        // arrive later, through value at depth 2.
        out_.clips_off.clear();
        return true;
      }
    }
    return unexpected(what, level);
  }
  bool up() {
    // Back at depth 0 the record is complete, which parse_error uses to recognise trailing text.
    if (--depth_ == 0) done_ = true;
    return true;
  }

  // The field the next value at depth 2 fills: the key just read, or the array's next place.
  bool next_field() {
    // In an object, key has already set field_. In an array the position decides: the first value
    // fills field 0, the second field 1. With eleven keys, a twelfth value fails with "invalid
    // length 12, expected at most 11 values".
    if (top_ == Top::Array) {
      if (position_ == kKeyCount)
        return fail(
            fmt::format("invalid length {}, expected at most {} values", position_ + 1, kKeyCount));
      field_ = position_++;
    }
    return true;
  }

  // What a value inside the container at `level` must be. Only the list of servers has a level
  // below the record's.
  [[nodiscard]] std::string_view expected(std::size_t level) const {
    if (level == 0) return "struct DeviceSettings";
    if (level >= 2) return "a string";
    // These numbers are positions in kKeys and must stay in step with the switch in value.
    switch (field_) {
      case 3:
      case 8:
        return "a string";
      case 6:
        return "u32";
      case kClipsOff:
        return "a sequence";
      default:
        return "a boolean";
    }
  }
  bool unexpected(std::string_view what, std::size_t level) {
    return fail(fmt::format("invalid type: {}, expected {}", what, expected(level)));
  }
  bool unexpected(std::string_view what) { return unexpected(what, depth_); }

  // Sends a scalar to its field by depth first, then by field_. A bare scalar at depth 0 is no
  // record and is refused. At depth 1, a scalar where the clips_off list belongs falls to the
  // default case.
  template <class V>
  bool value(V v) {
    if (depth_ == 0) return unexpected(describe(v));
    // Only the clips_off list can be open at this depth, because open refuses any other container
    // inside the record.
    if (depth_ == 2) {
      if constexpr (std::is_same_v<V, Text>) {
        out_.clips_off.push_back(std::move(*v.v));
        return true;
      } else {
        return unexpected(describe(v));
      }
    }
    if (!next_field()) return false;
    switch (field_) {
      case 0:
        return flag(v, out_.close_to_tray);
      case 1:
        return flag(v, out_.told_about_tray);
      case 2:
        return flag(v, out_.quick_access);
      case 3:
        return text_or_null(v, out_.quick_keys);
      case 4:
        return flag(v, out_.quick_note);
      case 5:
        return flag(v, out_.clips);
      case 6:
        return days(v);
      case 8:
        return text_or_null(v, out_.quick_note_server);
      case 9:
        return flag(v, out_.site_icons);
      case 10:
        return flag(v, out_.notes_disconnected);
      default:
        return unexpected(describe(v));
    }
  }

  template <class V>
  bool flag(const V& v, bool& out) {
    if constexpr (std::is_same_v<V, bool>) {
      out = v;
      return true;
    } else {
      return unexpected(describe(v));
    }
  }
  // An explicit null clears the value, which differs from a missing key: that leaves the default
  // in place.
  template <class V>
  bool text_or_null(V v, std::optional<std::string>& out) {
    if constexpr (std::is_same_v<V, Text>) {
      out = std::move(*v.v);
      return true;
    } else if constexpr (std::is_same_v<V, Null>) {
      out.reset();
      return true;
    } else {
      return unexpected(describe(v));
    }
  }
  template <class V>
  bool days(const V& v) {
    // The parser reports a number written with a sign as signed, one with a fraction or an
    // exponent as floating point: only a bare run of digits is a number of days.
    if constexpr (std::is_same_v<V, Unsigned>) {
      // 4294967295 is the largest number accepted. 4294967296 still arrives as unsigned and is
      // refused here, before the cast could turn it into 0.
      if (v.v <= UINT32_MAX) {
        out_.clips_days = static_cast<std::uint32_t>(v.v);
        return true;
      }
      return fail(fmt::format("invalid value: integer `{}`, expected u32", v.v));
    } else if constexpr (std::is_same_v<V, Signed>) {
      return fail(fmt::format("invalid value: integer `{}`, expected u32", v.v));
    } else {
      return unexpected(describe(v));
    }
  }

  static std::string describe(const Null&) { return "null"; }
  static std::string describe(bool v) { return fmt::format("boolean `{}`", v); }
  static std::string describe(const Signed& v) { return fmt::format("integer `{}`", v.v); }
  static std::string describe(const Unsigned& v) { return fmt::format("integer `{}`", v.v); }
  static std::string describe(const Float& v) { return fmt::format("floating point `{}`", v.text); }
  static std::string describe(const Text& v) {
    // The library's dump adds the quotes and escapes. It throws on invalid UTF-8, but the parser
    // has already refused such strings.
    return fmt::format("string {}", nlohmann::json(*v.v).dump());
  }

  DeviceSettings out_;
  std::optional<JsonError> error_;
  std::size_t depth_ = 0;
  // Index into kKeys of the field being filled. It means something only after key or next_field
  // has set it.
  std::size_t field_ = 0;
  std::size_t position_ = 0;
  // Used by the object form alone; in the array form position_ only moves forward, so no field can
  // come twice.
  bool seen_[kKeyCount] = {};
  Top top_ = Top::None;
  bool done_ = false;
};

// A JSON string as Python's json.dumps writes it with ensure_ascii off: the short escapes, other
// control characters as \u00XX, everything else as it is.
void quote(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// An empty output means this is the first field, which opens the object; later fields put a comma
// before themselves. The output must therefore start empty, and to_json adds the closing brace.
void open_field(std::string& out, std::string_view key) {
  out += out.empty() ? "{\n  " : ",\n  ";
  quote(out, key);
  out += ": ";
}

}  // namespace

void DeviceSettings::write_bool_field(std::string& out, std::string_view key, bool value) {
  open_field(out, key);
  out += value ? "true" : "false";
}

void DeviceSettings::write_text_field(std::string& out, std::string_view key,
                                      const std::optional<std::string>& value) {
  open_field(out, key);
  if (value)
    quote(out, *value);
  else
    out += "null";
}

void DeviceSettings::write_number_field(std::string& out, std::string_view key,
                                        std::uint32_t value) {
  open_field(out, key);
  out += fmt::format("{}", value);
}

// Puts one string on each line, indented by four spaces, with the closing bracket two spaces in.
// An empty list stays on the key's line as [].
void DeviceSettings::write_list_field(std::string& out, std::string_view key,
                                      const std::vector<std::string>& value) {
  open_field(out, key);
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    quote(out, value[i]);
  }
  out += "\n  ]";
}

// Writes all fields, including those at their defaults. A new field needs its key in kKeys, a line
// here and a case in SettingsReader::value, all with the same index.
std::string DeviceSettings::to_json() const {
  std::string out;
  write_bool_field(out, kKeys[0], close_to_tray);
  write_bool_field(out, kKeys[1], told_about_tray);
  write_bool_field(out, kKeys[2], quick_access);
  write_text_field(out, kKeys[3], quick_keys);
  write_bool_field(out, kKeys[4], quick_note);
  write_bool_field(out, kKeys[5], clips);
  write_number_field(out, kKeys[6], clips_days);
  write_list_field(out, kKeys[7], clips_off);
  write_text_field(out, kKeys[8], quick_note_server);
  write_bool_field(out, kKeys[9], site_icons);
  write_bool_field(out, kKeys[10], notes_disconnected);
  out += "\n}";
  return out;
}

// On a refusal the half-filled settings are dropped with the reader, so the caller gets a whole
// record or an error. The settings are moved out because settings() returns a reference, which
// would otherwise be copied.
base::Result<DeviceSettings, JsonError> DeviceSettings::from_json(std::string_view text) {
  SettingsReader reader;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok) return std::unexpected(reader.error().value_or(JsonError{"not a settings record"}));
  return std::move(reader.settings());
}

Result<DeviceSettings> DeviceSettings::read(const fs::path& path) {
  auto file = base::ReadOnlyFile::open(path);
  if (!file) {
    // No file yet means defaults, not a failure. Other errors are reported, so an unreadable file
    // is not mistaken for a fresh start.
    if (file.error() == std::errc::no_such_file_or_directory) return DeviceSettings{};
    return std::unexpected(DeviceError::Read{path, file.error()});
  }
  auto bytes = file->read_all(kMaxSettingsFile);
  if (!bytes) return std::unexpected(DeviceError::Read{path, bytes.error()});
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checked before parsing, so that bad bytes are reported as an encoding problem and not as
  // invalid JSON.
  if (!text::is_utf8(text)) return std::unexpected(DeviceError::NotUtf8{path});
  auto settings = from_json(text);
  if (!settings) return std::unexpected(DeviceError::Invalid{path, std::move(settings).error()});
  return std::move(*settings);
}

// Writes a complete temporary next to the target, then renames it over the target. A failure
// before the rename leaves the old settings in place. The temporary shares the target's directory
// because rename does not work across file systems.
Result<void> DeviceSettings::write(const fs::path& path) const {
  std::string text = to_json();
  fs::path temporary = path;
  temporary += ".new";
  // Errors name the settings file even when the step that failed worked on the temporary.
  auto failed = [&](int error) {
    return std::unexpected(
        DeviceError::Write{path, std::error_code(error, std::generic_category())});
  };
  // Truncating discards what an earlier write that broke off may have left under this name.
  base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return failed(errno);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto w = base::write_all(fd.get(), bytes); !w)
    return std::unexpected(DeviceError::Write{path, w.error()});
  // A file that only the page cache holds may come back empty after a crash, and an unreadable
  // settings file stops the hub at its start.
  if (::fsync(fd.get()) != 0) return failed(errno);
  // Closed by hand before the rename, so that an error reported at closing still keeps the old
  // file.
  if (auto c = fd.close(); !c) return std::unexpected(DeviceError::Write{path, c.error()});
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

// Keeps the path with the settings, so save writes back to the file they were read from.
Result<DeviceSettingsFile> DeviceSettingsFile::read(const fs::path& path) {
  TOVARN_TRY(settings, DeviceSettings::read(path));
  return DeviceSettingsFile{path, std::move(settings)};
}

Result<void> DeviceSettingsFile::save() const {
  return settings.write(path);
}

Result<void> disable_core_dumps() {
  // The first zero is the soft limit, the second the hard one. With the hard limit at 0, an
  // unprivileged process cannot raise it again, and child processes inherit both.
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0)
    return std::unexpected(DeviceError::Limit{std::error_code(errno, std::generic_category())});
  return {};
}

// A missing file is an answer of its own, NoYama. Otherwise 0 gives Classic, and 1 or +1 gives
// Restricted with 1.
Result<PtraceScope> ptrace_scope(const fs::path& path) {
  auto bytes = base::read_file(path, 4096);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return PtraceScope::NoYama{};
    return std::unexpected(DeviceError::Read{path, bytes.error()});
  }
  std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text::is_utf8(all)) return std::unexpected(DeviceError::NotUtf8{path});
  std::string_view text = text::trim(all);
  // An optional "+", then decimal digits and nothing else, at most 255.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The parse must use up the whole text, so 1x is refused. A number too big for unsigned shows in
  // ec, and 256 fails the last test, which keeps the cast to uint8_t below exact.
  bool number = !digits.empty() && digits.front() >= '0' && digits.front() <= '9' &&
                ec == std::errc{} && end == digits.data() + digits.size() && value <= 255;
  if (!number) return std::unexpected(DeviceError::NotANumber{path, std::string(text)});
  if (value == 0) return PtraceScope::Classic{};
  return PtraceScope::Restricted{static_cast<std::uint8_t>(value)};
}

}  // namespace tovarn::pass::device
