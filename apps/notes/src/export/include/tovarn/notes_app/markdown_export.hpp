#pragma once
// Notes written out as plain Markdown files: one note as one file, or many notes as a folder of
// files in which note folders become folders and links between exported notes become relative
// links between their files, so that the folder reads in any Markdown viewer.
//
//   auto files = markdown_files(notes, folders, std::nullopt);      // every note, all folders
//   auto made = write_folder("/home/ada/Documents", "tovarn notes", files);
//   // made: "/home/ada/Documents/tovarn notes (2)" when "tovarn notes" was there already
//
// Everything here is pure but `write_folder` and `write_file`, which write only what they name.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::notes_app::export_md {

// One note as the export needs it: its text as the user sees it (title line included), its
// tags in the note's order, its id, and its folder.
struct ExportNote {
  base::SecretString text;
  notes::Tags tags{};
  proto::ItemId id{};
  std::optional<proto::ItemId> folder{};
};

struct ExportFolder {
  base::SecretString name;
  proto::ItemId id{};
  std::optional<proto::ItemId> parent{};
};

// One file of an export: its path below the export's folder, parts joined by "/", and its text.
struct ExportFile {
  std::string path;
  base::SecretString content;
};

// The names given in one folder, files and sub-folders alike, each in lower case.
struct UsedNames {
  std::set<std::string> names;
  // Per name asked for (base and extension as given), the number its next candidate starts at:
  // those below it were taken when last tried, and names are never given back, so a folder of
  // many notes with one title costs one try per note, not one per note before it.
  std::map<std::string, std::uint64_t, std::less<>> next;
  [[nodiscard]] bool contains(std::string_view lower) const {
    return names.contains(std::string(lower));
  }
};

// The tables one tree export works with; made anew for each.
struct ExportTables {
  using FolderKey = std::optional<proto::ItemId>;  // none: outside any folder
  std::map<proto::ItemId, const ExportFolder*> folders;
  std::map<FolderKey, std::string> folder_paths;
  std::map<std::string, UsedNames> used_names;  // per folder path
};

// The files of an export: every note below `root` (none: every note, unfiled ones at the top),
// each folder a folder, names made unique per folder without regard to case. A note in a folder
// outside the root, or below a folder that is not given or that is its own ancestor, is left out.
[[nodiscard]] std::vector<ExportFile> markdown_files(std::span<const ExportNote> notes,
                                                     std::span<const ExportFolder> folders,
                                                     const std::optional<proto::ItemId>& root);

// The path of a folder below the export's top, naming it (and its parents) the first time; none
// when it lies outside the root or its parents run in a loop or into a folder not given.
[[nodiscard]] std::optional<std::string> folder_path(ExportTables& tables,
                                                     const ExportTables::FolderKey& key,
                                                     std::size_t depth = 0);

// "base.ext", else "base (2).ext", "base (3).ext", ...: the first whose lower-case form is not in
// `used`, which then holds it.
[[nodiscard]] std::string unique_name(UsedNames& used, std::string_view base,
                                      std::string_view extension);

// The text with its tags as YAML front matter ("---", "tags:", "  - tag" lines, "---", an empty
// line); the text alone without tags. A tag that a YAML reader would take for anything but that
// very string is written in double quotes.
[[nodiscard]] base::SecretString with_front_matter(std::span<const base::SecretString> tags,
                                                   std::string_view text);

// A failed write of an export: "creating <folder>: <reason>" or "writing <file>: <reason>".
struct WriteFailure {
  std::string text;
  std::error_code code;
  friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
};

// Makes a new folder in `chosen` named after `name` ("name", else "name (2)", ...; never one that
// exists, whatever it is) and writes the files into it. The first failure stops it; what was
// written before stays.
[[nodiscard]] base::Result<std::filesystem::path, WriteFailure> write_folder(
    const std::filesystem::path& chosen, std::string_view name, std::span<const ExportFile> files);

// Creates the file (0666 less the umask) or replaces its content in place.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes);
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path, std::string_view text);

// A whole tree export into a new folder in `chosen`: "Exported {count} to {folder}", or
// "Could not export: {failure}".
[[nodiscard]] base::Result<std::string, std::string> export_tree(
    std::span<const ExportNote> notes, std::span<const ExportFolder> folders,
    const std::optional<proto::ItemId>& root, const std::filesystem::path& chosen,
    std::string_view name);

// "1 note" or "{} notes".
[[nodiscard]] std::string count_text(std::size_t notes);
// A path as text to show: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace tovarn::notes_app::export_md
