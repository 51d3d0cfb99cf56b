/*
 * Turns notes and their folders into Markdown files and writes them below a new folder on disk.
 * export_tree has markdown_files build the complete list in memory and then passes it to
 * write_folder, so the disk is untouched until every path is settled. Naming runs as a first pass
 * over the notes, because a link may point to a note that comes later; links and front matter
 * follow in a second pass. The tables shared by folder_path and unique_name last for one call of
 * markdown_files and keep names apart within each folder.
 */
#include "tovarn/notes_app/markdown_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "tovarn/base/io.hpp"
#include "tovarn/notes_app/export_names.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::notes_app::export_md {
namespace {

constexpr std::string_view kMarkdown = ".md";

// An empty folder stands for the top of the export and adds no slash. A leading slash would make
// the path absolute, and write_folder's target / file.path would then drop the target.
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return fmt::format("{}/{}", folder, name);
}

// "Work/Ideas/Idea.md" gives "Work/Ideas"; a path without a slash gives the empty top folder, as
// join expects. The result points into path and must not outlive it.
std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// YAML 1.1 readers (PyYAML among them) take these plain words for booleans or null.
bool reads_as_other_than_text(std::string_view tag) {
  // One leading digit is enough to ask for quotes, so a harmless "3d" is quoted too; that costs
  // two characters and changes no value.
  if (!tag.empty() && tag[0] >= '0' && tag[0] <= '9') return true;  // a number, date or time
  static constexpr std::array<std::string_view, 9> kWords = {"true", "false", "yes", "no",  "on",
                                                             "off",  "y",     "n",   "null"};
  const base::SecretString lower = text::to_lower(tag);
  for (std::string_view w : kWords)
    if (lower.view() == w) return true;
  return false;
}

bool bare_char(const text::CodePoint& c) {
  if (!c.valid) return false;
  return text::is_alphabetic(c) || text::is_numeric(c) || c.value == U'-' || c.value == U'_' ||
         c.value == U'/' || c.value == U'.';
}

// Unquoted, an empty tag would read as null, a leading '-' could start a list item or a negative
// number, and a leading '.' could give ".inf".
bool can_be_bare(std::string_view tag) {
  if (tag.empty() || tag[0] == '-' || tag[0] == '.') return false;
  for (std::string_view rest = tag; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    if (!bare_char(c)) return false;
    rest.remove_prefix(c.length);
  }
  return !reads_as_other_than_text(tag);
}

// Characters YAML refuses unescaped (controls, U+FFFE, U+FFFF) or folds inside quotes (line
// breaks): written as escapes.
bool needs_escape(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfffe ||
         c == 0xffff;
}

void append_quoted(base::SecretString& out, std::string_view tag) {
  out.push_back('"');
  for (std::string_view rest = tag; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    if (!c.valid) {
      out.append("\\uFFFD");  // YAML reads UTF-8 only
    } else if (c.value == U'\\') {
      out.append("\\\\");
    } else if (c.value == U'"') {
      out.append("\\\"");
    } else if (needs_escape(c.value)) {
      out.append(c.value <= 0xff ? fmt::format("\\x{:02X}", static_cast<unsigned>(c.value))
                                 : fmt::format("\\u{:04X}", static_cast<unsigned>(c.value)));
    } else {
      out.append(rest.substr(0, c.length));
    }
    rest.remove_prefix(c.length);
  }
  out.push_back('"');
}

// Call this straight after the failed system call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string failure_text(std::string_view what, const std::filesystem::path& path,
                         const std::error_code& code) {
  return fmt::format("{} {}: {}", what, path_text(path), code.message());
}

// The folder and any missing parents (0777 less the umask).
std::optional<WriteFailure> make_folders(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return WriteFailure{failure_text("creating", folder, code), code};
  return std::nullopt;
}

}  // namespace

// Climbs from a folder to its parents until it meets a path already in the table, then builds the
// names on the way back down. For Work > Ideas in a full export, Ideas asks for Work, Work asks
// for the empty key, which is stored as "", and the results are "Work" and "Work/Ideas". No value
// means the climb never reached the exported root.
std::optional<std::string> folder_path(ExportTables& tables, const ExportTables::FolderKey& key,
                                       std::size_t depth) {
  if (auto known = tables.folder_paths.find(key); known != tables.folder_paths.end())
    return known->second;
  if (!key) return std::nullopt;
  const auto folder = tables.folders.find(*key);
  if (folder == tables.folders.end()) return std::nullopt;
  // Deeper than there are folders: the chain of parents runs in a loop.
  if (depth > tables.folders.size()) return std::nullopt;
  std::optional<std::string> parent = folder_path(tables, folder->second->parent, depth + 1);
  if (!parent) return std::nullopt;
  // Folders and notes draw on the same set of names in a parent, so a folder called "Plan.md"
  // cannot land on a note's file of that name.
  const std::string name = unique_name(tables.used_names[*parent],
                                       safe_file_name(folder->second->name.view()).view(), "");
  std::string path = join(*parent, name);
  // Without this entry the next note in the same folder would ask unique_name again and end up in
  // "Work (2)".
  tables.folder_paths.emplace(key, path);
  return path;
}

// Names are compared in lower case, so two notes do not share a file where the file system ignores
// case. After "Plan.md", a request for "plan" finds "plan.md" taken and returns "plan (2).md".
std::string unique_name(UsedNames& used, std::string_view base, std::string_view extension) {
  const std::string asked = fmt::format("{}\n{}", base, extension);
  auto hint = used.next.find(asked);
  std::uint64_t n = hint == used.next.end() ? 1 : hint->second;
  for (;; ++n) {
    std::string candidate = n == 1 ? fmt::format("{}{}", base, extension)
                                   : fmt::format("{} ({}){}", base, n, extension);
    base::SecretString lower = text::to_lower(candidate);
    if (used.names.emplace(lower.view()).second) {
      // The hint only saves retrying numbers for the same request; the set of names still decides,
      // since another spelling may have used the next number.
      used.next.insert_or_assign(asked, n + 1);
      return candidate;
    }
  }
}

std::vector<ExportFile> markdown_files(std::span<const ExportNote> notes,
                                       std::span<const ExportFolder> folders,
                                       const std::optional<proto::ItemId>& root) {
  ExportTables tables;
  for (const ExportFolder& f : folders) tables.folders.emplace(f.id, &f);
  // Must come before the first folder_path call, as each climb ends here. Without a root the empty
  // key gets the top path. With a root folder that folder does, and notes in no folder find no
  // path and are left out.
  tables.folder_paths.emplace(root, std::string());

  struct Placed {
    const ExportNote* note;
    std::string path;
  };
  std::vector<Placed> placed;
  placed.reserve(notes.size());
  for (const ExportNote& note : notes) {
    ExportTables::FolderKey key;
    // A note whose own folder is not given counts as being in no folder. A given folder with an
    // absent parent is different: folder_path finds no path for it, and its notes are skipped.
    if (note.folder && tables.folders.contains(*note.folder)) key = note.folder;
    std::optional<std::string> folder = folder_path(tables, key);
    if (!folder) continue;
    const std::optional<base::SecretString> title = notes::note::title(note.text.view());
    const base::SecretString base =
        safe_file_name(title ? title->view() : std::string_view(note::kEmptyNoteTitle));
    const std::string name = unique_name(tables.used_names[*folder], base.view(), kMarkdown);
    placed.push_back({&note, join(*folder, name)});
  }

  ExportedPaths paths;
  for (const Placed& p : placed) paths.emplace(p.note->id, p.path);
  std::vector<ExportFile> files;
  files.reserve(placed.size());
  for (Placed& p : placed) {
    // Reads p.path for the starting folder of relative links, so it has to run before the path is
    // moved into the result.
    const base::SecretString linked =
        rewrite_note_links(p.note->text.view(), paths, std::string(folder_of(p.path)));
    base::SecretString content = with_front_matter(p.note->tags, linked.view());
    files.push_back({std::move(p.path), std::move(content)});
  }
  return files;
}

base::SecretString with_front_matter(std::span<const base::SecretString> tags,
                                     std::string_view text) {
  if (tags.empty()) return base::SecretString(text);
  // An estimate: the fixed lines take 15 bytes, and a tag's indent, dash, quotes and newline take
  // 7. Escapes can exceed it, as a control character grows from one byte to four.
  std::size_t size = text.size() + 24;
  for (const base::SecretString& tag : tags) size += tag.size() * 2 + 8;
  base::SecretString out;
  out.reserve(size);
  out.append("---\ntags:\n");
  for (const base::SecretString& tag : tags) {
    out.append("  - ");
    if (can_be_bare(tag.view())) {
      out.append(tag.view());
    } else {
      append_quoted(out, tag.view());
    }
    out.push_back('\n');
  }
  out.append("---\n\n");
  out.append(text);
  return out;
}

base::Result<std::filesystem::path, WriteFailure> write_folder(const std::filesystem::path& chosen,
                                                               std::string_view name,
                                                               std::span<const ExportFile> files) {
  const base::SecretString folder_name = safe_file_name(name);
  if (auto failed = make_folders(chosen)) return std::unexpected(std::move(*failed));
  // A plain mkdir: it fails on anything already there (a dangling link too), so the export never
  // writes into a folder that someone else made meanwhile.
  std::filesystem::path target = chosen / folder_name.view();
  for (std::uint64_t n = 2; ::mkdir(target.c_str(), 0777) != 0; ++n) {
    const std::error_code code = last_error();
    // Only a taken name moves on to the next number. Any other error, such as a missing
    // permission, would repeat for every number and the loop would not end.
    if (code != std::errc::file_exists)
      return std::unexpected(WriteFailure{failure_text("creating", target, code), code});
    target = chosen / fmt::format("{} ({})", folder_name.view(), n);
  }
  // Inside the new folder only this export writes: each folder needs making once.
  std::set<std::filesystem::path> made{target};
  for (const ExportFile& file : files) {
    const std::filesystem::path full = target / file.path;
    if (!made.contains(full.parent_path())) {
      if (auto failed = make_folders(full.parent_path()))
        return std::unexpected(std::move(*failed));
      made.insert(full.parent_path());
    }
    if (std::error_code code = write_file(full, file.content.view()))
      return std::unexpected(WriteFailure{failure_text("writing", full, code), code});
  }
  return target;
}

std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_error();
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may accept fewer bytes than offered, so the rest is offered again from where it
    // stopped.
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can still report a failed write, on network file systems for example, so its error
  // counts as a failure of the file.
  if (auto closed = fd.close(); !closed) return closed.error();
  return {};
}

std::error_code write_file(const std::filesystem::path& path, std::string_view text) {
  return write_file(path,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

base::Result<std::string, std::string> export_tree(std::span<const ExportNote> notes,
                                                   std::span<const ExportFolder> folders,
                                                   const std::optional<proto::ItemId>& root,
                                                   const std::filesystem::path& chosen,
                                                   std::string_view name) {
  const std::vector<ExportFile> files = markdown_files(notes, folders, root);
  auto made = write_folder(chosen, name, files);
  if (!made) return std::unexpected(fmt::format("Could not export: {}", made.error().text));
  // Counts the files written, which can be fewer than the notes passed in. With none, the new
  // folder is still made and the text says "0 notes".
  return fmt::format("Exported {} to {}", count_text(files.size()), path_text(*made));
}

std::string count_text(std::size_t notes) {
  return notes == 1 ? std::string("1 note") : fmt::format("{} notes", notes);
}

// For messages only: broken UTF-8 is shown as U+FFFD, so the result may no longer name the file on
// disk.
std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::string_view rest = bytes; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    out.append(c.valid ? rest.substr(0, c.length) : std::string_view("\xEF\xBF\xBD"));
    rest.remove_prefix(c.length);
  }
  return out;
}

}  // namespace tovarn::notes_app::export_md
