/*
 * Builds the desktop entry that starts the program at login, and writes, checks and removes it.
 * entry_paths settles both paths from the environment and /proc, and the other functions work from
 * the AutostartPaths they are given, keeping no state between calls. The Exec value flows from
 * exec_program into entry_text and reaches the disk through write_autostart_entry, which
 * move_old_entry uses as well. Failures come back as SetupError values, those of file steps with
 * the path concerned.
 */
#include "tovarn/pass/autostart.hpp"

#include <unistd.h>

#include <cerrno>

#include "files.hpp"

namespace tovarn::pass::autostart {

namespace {

// An empty text is not plain, so it would be written as a pair of quotes and still be an argument.
bool is_plain(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/._-+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return !text.empty();
}

// The program for the Exec key. Quoting makes it one argument; the key-file reader unescapes the
// value as a string before the Exec rules see it, so the quoted text is escaped once more for
// that, and "%" is doubled so that it is no field code.
std::string exec_program(const std::filesystem::path& exe) {
  const auto path = display(exe);
  if (is_plain(path)) return path;
  std::string quoted = "\"";
  for (char c : path) {
    // This first pass does the Exec quoting and the second the key-file escaping: /a$b becomes
    // "/a\$b" here and then "/a\\$b". A backslash in the path is doubled twice and ends up as
    // four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The span only borrows the text. A temporary string may be passed because it lives until the
// whole calling expression, with the write in it, has finished.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<AutostartPaths> entry_paths() {
  std::filesystem::path base;
  if (auto xdg = files::env("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else if (auto home = files::env("HOME")) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return std::unexpected(setup_error::NoConfigBase{});
  }
  auto exe = files::own_executable();
  if (!exe) return std::unexpected(setup_error::NoProgramPath{exe.error()});
  return AutostartPaths{.entry = base / "autostart" / kEntryName, .exe = std::move(*exe)};
}

std::string entry_text(const AutostartPaths& paths) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=tovarn\n"
         "Comment=Keeps your logins ready for the browser and the shortcuts working, in the tray\n"
         "Exec=" +
         exec_program(paths.exe) +
         " --background\n"
         "Icon=dev.tovarn.Hub\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> write_autostart_entry(const AutostartPaths& paths) {
  const auto folder = paths.entry.parent_path();
  if (auto e = files::make_folders(folder, 0777)) {
    return std::unexpected(setup_error::Creating{folder, e});
  }
  if (auto e = files::write_file(paths.entry, bytes_of(entry_text(paths)))) {
    return std::unexpected(setup_error::Writing{paths.entry, e});
  }
  return {};
}

Result<void> remove_entry(const AutostartPaths& paths) {
  if (::unlink(paths.entry.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(
        setup_error::Removing{paths.entry, std::error_code(errno, std::system_category())});
  }
  return {};
}

bool entry_exists(const AutostartPaths& paths) {
  return files::exists(paths.entry);
}

Result<bool> move_old_entry(const AutostartPaths& paths) {
  const auto old = paths.entry.parent_path() / kOldEntryName;
  if (!files::exists(old)) return false;
  // The new entry is written before the old one is removed, so a failure at either step leaves the
  // old entry where it was.
  if (auto written = write_autostart_entry(paths); !written) {
    return std::unexpected(std::move(written).error());
  }
  if (::unlink(old.c_str()) != 0) {
    return std::unexpected(
        setup_error::Removing{old, std::error_code(errno, std::system_category())});
  }
  return true;
}

bool runs_from_build_folder(const AutostartPaths& paths) {
  // Parts are compared whole, so /home/u/builds does not match. The last part counts too.
  for (const auto& part : paths.exe) {
    if (part == "build") return true;
  }
  return false;
}

}  // namespace tovarn::pass::autostart
