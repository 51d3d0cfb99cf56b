/*
 * Turns notes and folders into their binary records and back, and puts read errors into words. The
 * encoders write only the current kinds, while decode_item also accepts the two older ones: it
 * checks the kind byte, then read_item reads the fields and insists that nothing is left over.
 * Readers and writers must keep the same field order, since the bytes carry no field names. Codec
 * errors travel up as wire errors and become Damaged in decode_item.
 */
#include <fmt/format.h>

#include <algorithm>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes {
namespace codec = wire::codec;

namespace {

constexpr std::uint8_t kTextOnlyKind = 1;
constexpr std::uint8_t kTaggedKind = 2;

// One byte for none, 17 with an id. read_folder_id is the matching reader, for a note's folder and
// a folder's parent alike.
template <class B>
void write_id_option(const std::optional<proto::ItemId>& id, B& out) {
  codec::write_option(id, out, [](const proto::ItemId& v, B& o) { v.encode(o); });
}

// A forged count must not reserve a large list: no more entries than bytes left, and no more
// memory than the input's size, since an entry is larger than its smallest encoding.
wire::Result<Tags> read_tags(wire::Input& in) {
  TOVARN_TRY(count, codec::read_len(in));
  Tags tags;
  tags.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(count, in.size() / sizeof(base::SecretString))));
  // The count is not checked against the input beforehand; a false one ends at the first read that
  // runs short. With 40 bytes left, at most 10 texts fit, at 4 length bytes each, so the 11th read
  // fails.
  for (std::uint64_t i = 0; i < count; ++i) {
    TOVARN_TRY(tag, codec::read_secret_string(in));
    tags.push_back(std::move(tag));
  }
  return tags;
}

wire::Result<std::optional<proto::ItemId>> read_folder_id(wire::Input& in) {
  return codec::read_option(in, [](wire::Input& i) { return proto::ItemId::decode(i); });
}

// Each older kind is a prefix of the next, so reading stops early and the remaining fields keep
// their defaults: no folder, times 0. Any kind other than 1 or 2 is read as kind 3, so the caller
// must have checked it.
wire::Result<Note> read_note(std::uint8_t kind, wire::Input& in) {
  Note note;
  TOVARN_TRY(text, codec::read_secret_string(in));
  note.text = std::move(text);
  if (kind == kTextOnlyKind) return note;
  TOVARN_TRY(tags, read_tags(in));
  note.tags = std::move(tags);
  if (kind == kTaggedKind) return note;
  TOVARN_TRY(folder, read_folder_id(in));
  TOVARN_TRY(extra, codec::read_secret_string(in));
  TOVARN_TRY(created, codec::read_u64(in));
  TOVARN_TRY(modified, codec::read_u64(in));
  note.folder = folder;
  note.extra = std::move(extra);
  note.created = created;
  note.modified = modified;
  return note;
}

wire::Result<Folder> read_folder(wire::Input& in) {
  TOVARN_TRY(name, codec::read_secret_string(in));
  TOVARN_TRY(parent, read_folder_id(in));
  TOVARN_TRY(time, codec::read_u64(in));
  return Folder{std::move(name), parent, time};
}

// Everything after a kind byte this program reads.
wire::Result<NoteItem> read_item(std::uint8_t kind, wire::Input in) {
  NoteItem item;
  if (kind == note::kFolderKind) {
    TOVARN_TRY(folder, read_folder(in));
    item = std::move(folder);
  } else {
    TOVARN_TRY(n, read_note(kind, in));
    item = std::move(n);
  }
  // Refuses leftover bytes: a kind-1 record with even one byte after its text is an error.
  TOVARN_TRY_VOID(codec::finish(in));
  return item;
}

}  // namespace

// Only the texts go; the folder id and the times stay.
void Note::wipe() {
  text.clear();
  // Each tag wipes its text, then the list's storage is zeroed as it is released.
  Tags().swap(tags);
  extra.clear();
}

// There is no catch-all case, so a new kind of error does not compile until it has a text here.
std::string to_string(const NoteError& e) {
  return std::visit(
      base::Overloaded{
          [](const NoteError::Newer& c) {
            return fmt::format(
                "note format {} is newer than this app understands; update tovarn-notes", c.kind);
          },
          [](const NoteError::Damaged& c) {
            return fmt::format("note is damaged: {}", wire::to_string(c.error));
          },
          [](const NoteError::Locked&) {
            return std::string("note is encrypted and the vault is locked");
          },
          [](const NoteError::DoesNotOpen& c) {
            return fmt::format("note does not open: {}", c.reason);
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const NoteError&) {
  return std::nullopt;
}

namespace note {

// An empty note without a folder takes 30 bytes: 1 kind, 4 text, 4 tag count, 1 folder, 4 extra
// and 16 for the times.
base::SecretBytes encode_note(const Note& note) {
  base::SecretBytes out;
  codec::write_u8(kNoteKind, out);
  codec::write_str(note.text.view(), out);
  codec::write_list(note.tags, out, [](const base::SecretString& tag, base::SecretBytes& o) {
    codec::write_str(tag.view(), o);
  });
  write_id_option(note.folder, out);
  codec::write_str(note.extra.view(), out);
  codec::write_u64(note.created, out);
  codec::write_u64(note.modified, out);
  return out;
}

base::SecretBytes encode_folder(const Folder& folder) {
  base::SecretBytes out;
  codec::write_u8(kFolderKind, out);
  codec::write_str(folder.name.view(), out);
  write_id_option(folder.parent, out);
  codec::write_u64(folder.time, out);
  return out;
}

Result<NoteItem> decode_item(std::span<const std::uint8_t> record) {
  wire::Input in = record;
  auto kind = codec::read_u8(in);
  if (!kind) return std::unexpected(NoteError::Damaged{kind.error()});
  // This is the gate for read_item, which takes whatever is not a folder for a note. A new kind
  // needs a case here and a branch there.
  switch (*kind) {
    case kTextOnlyKind:
    case kTaggedKind:
    case kNoteKind:
    case kFolderKind:
      break;
    default:
      return std::unexpected(NoteError::Newer{*kind});
  }
  auto item = read_item(*kind, in);
  if (!item) return std::unexpected(NoteError::Damaged{std::move(item.error())});
  return std::move(*item);
}

}  // namespace note
}  // namespace tovarn::notes
