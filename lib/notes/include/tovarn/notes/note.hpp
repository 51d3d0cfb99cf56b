#pragma once
// Notes and folders as plain records, and the text rules that everything shown of a note rests
// on: its title, inline Markdown removed, tags in normal form. The hub and tovarn-notes read and
// write the same records, so their layout is fixed byte for byte (the binary codec,
// little-endian):
//
//   note, kind 3     u8 3, text, tags (u32 count, then each a text), folder (u8 0, or u8 1 and
//                    16 id bytes), extra (text), u64 created, u64 modified
//   folder, kind 16  u8 16, name (text), parent (as folder above), u64 time
//
// Kinds 1 (text only) and 2 (text and tags) are older notes, read but never written. Each text is
// a u32 byte length and its UTF-8 bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/wire/error.hpp"

namespace tovarn::notes {

// Texts of a note are secrets: their storage, and the list's own, is zeroed when released.
using Tags = std::vector<base::SecretString, base::ZeroingAllocator<base::SecretString>>;

struct Note {
  base::SecretString text;  // Markdown
  Tags tags;
  std::optional<proto::ItemId> folder;  // none: in no folder
  // Carried unchanged through every read, edit, re-seal and filing; empty in new notes.
  base::SecretString extra;
  std::uint64_t created = 0;  // ms since 1970; 0 unknown, set by whoever saves it next
  std::uint64_t modified = 0;

  // Zeroes and drops every text now; releasing a note does the same.
  void wipe();
  friend bool operator==(const Note&, const Note&) = default;
};

struct Folder {
  base::SecretString name;
  std::optional<proto::ItemId> parent;  // none: a top-level folder
  std::uint64_t time = 0;               // ms since 1970, when it was made
  friend bool operator==(const Folder&, const Folder&) = default;
};

// What a notes-store item holds.
using NoteItem = std::variant<Note, Folder>;

namespace note_error {
struct Newer {
  std::uint8_t kind;
  friend bool operator==(const Newer&, const Newer&) = default;
};
struct Damaged {
  wire::DecodeError error;
  friend bool operator==(const Damaged&, const Damaged&) = default;
};
struct Locked {
  friend bool operator==(const Locked&, const Locked&) = default;
};
struct DoesNotOpen {
  std::string reason;
  friend bool operator==(const DoesNotOpen&, const DoesNotOpen&) = default;
};
}  // namespace note_error

// Why a stored note or folder cannot be read. Decoding gives Newer and Damaged only.
struct NoteError : base::ErrorVariant<note_error::Newer, note_error::Damaged, note_error::Locked,
                                      note_error::DoesNotOpen> {
  using Newer = note_error::Newer;
  using Damaged = note_error::Damaged;
  using Locked = note_error::Locked;
  using DoesNotOpen = note_error::DoesNotOpen;
  using ErrorVariant::ErrorVariant;
};

// The texts already hold the wrapped error's text, so there is no cause.
std::string to_string(const NoteError& e);
std::optional<base::Cause> cause(const NoteError& e);

template <class T>
using Result = base::Result<T, NoteError>;

namespace note {

inline constexpr std::uint8_t kNoteKind = 3;
inline constexpr std::uint8_t kFolderKind = 16;

// The kind-3 record. A text or list beyond the u32 range is a caller fault.
[[nodiscard]] base::SecretBytes encode_note(const Note& note);
// The kind-16 record.
[[nodiscard]] base::SecretBytes encode_folder(const Folder& folder);
// A whole record: Newer for a kind this program does not read, whatever follows it; Damaged with
// the codec's error for anything else that does not read, leftover bytes included.
[[nodiscard]] Result<NoteItem> decode_item(std::span<const std::uint8_t> record);

// The first line that yields a title, with Markdown marks removed; none when no line does
// (callers show "Empty note"). Reads only as far as that line.
[[nodiscard]] std::optional<base::SecretString> title(std::string_view text);
// False for a code-fence line and a table's rule row, the lines a title skips.
[[nodiscard]] bool is_title_line(std::string_view line);
// The line without heading, quote, list, task and numbering marks, trailing "#" and spaces, and
// inline Markdown; may be empty.
[[nodiscard]] base::SecretString title_from_line(std::string_view line);
// The text without emphasis, code and strike marks, with links and images as their link text and
// backslash escapes resolved; trimmed.
[[nodiscard]] base::SecretString strip_inline_markdown(std::string_view text);

// The vault's tag rule: trimmed, leading "#" removed, lower-cased, cut to 32 characters; none
// when nothing is left.
[[nodiscard]] std::optional<base::SecretString> normalize_tag(std::string_view tag);
// Appends each new tag not already in `tags` (byte-equal), then sorts the list in byte order;
// true when one was appended.
bool merge_tags(Tags& tags, std::span<const base::SecretString> added);

}  // namespace note
}  // namespace tovarn::notes
