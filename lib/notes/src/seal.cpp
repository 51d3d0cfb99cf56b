/*
 * Pads, seals and opens the stored bodies of notes and folders. Writing goes from record to pad to
 * the keyring, with the marker byte put in front. Reading picks a key and label by the marker and
 * the caller's namespace, then the opened text goes through unpad_and_decode, which checks the
 * padding and hands the bare record to decode_item. A refusal by the vault becomes DoesNotOpen,
 * and a missing key becomes Locked.
 */
#include "tovarn/notes/seal.hpp"

#include <algorithm>

#include "tovarn/base/check.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes::note {
namespace codec = wire::codec;

namespace {

// Must equal the size of the u32 that pad writes and unpad_and_decode reads.
constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kPadBlock = 256;

NoteError does_not_open(const vault::VaultError& e) {
  return NoteError::DoesNotOpen{vault::to_string(e)};
}

// The plain text of a 0x80 body and the generation that opened it.
Result<vault::OpenedItem> open_seal(std::span<const std::uint8_t> body,
                                    const vault::Keyring& keyring, std::string_view label,
                                    const proto::ItemId& id) {
  // Callers check the marker first; a body without it is a fault in the program, not a bad item.
  // The check also makes subspan(1) below valid.
  base::expects(!body.empty() && body.front() == kSealedMarker, "a sealed body");
  auto opened = keyring.open_item_with_generation(label, id, body.subspan(1));
  if (!opened) return std::unexpected(does_not_open(opened.error()));
  return std::move(*opened);
}

// The padded text is a SecretBytes: it wipes itself whether decoding succeeds or not.
Result<OpenedItem> decode_opened(const vault::OpenedItem& opened, std::uint32_t generation) {
  TOVARN_TRY(item, unpad_and_decode(opened.plain));
  return OpenedItem{std::move(item), generation};
}

// The newer keyring first, then the older. Once a seal opens, its record's errors are the answer:
// the other keyring would only hide them behind its own refusal.
Result<OpenedItem> open_shared(std::span<const std::uint8_t> body, const seal_keys::Shared& keys,
                               const proto::ItemId& id) {
  if (!keys.newer && !keys.older) return std::unexpected(NoteError::Locked{});
  // This first value is never returned: at least one keyring exists here, so a branch below
  // overwrites it.
  Result<vault::OpenedItem> opened = std::unexpected(NoteError::Locked{});
  if (keys.newer) {
    // Each keyring goes with its own label, V2 for the newer and V1 for the older; a mixed pair
    // would not open.
    opened = open_seal(body, *keys.newer, vault::labels::kSharedNoteV2, id);
    if (opened) return decode_opened(*opened, opened->generation);
  }
  if (keys.older) {
    // Replaces the newer keyring's refusal, so when both refuse, the older one's error is
    // reported.
    opened = open_seal(body, *keys.older, vault::labels::kSharedNoteV1, id);
    // Still under the older keys although the newer are here: generation 0 asks for a re-seal.
    if (opened) return decode_opened(*opened, keys.newer ? 0 : opened->generation);
  }
  return std::unexpected(std::move(opened.error()));
}

}  // namespace

base::SecretBytes pad(std::span<const std::uint8_t> record) {
  // Rounds up to whole blocks, length field included: a record of 252 bytes gives 256, one of 253
  // gives 512, and an empty one still 256.
  const std::size_t total = (kLengthSize + record.size() + kPadBlock - 1) / kPadBlock * kPadBlock;
  base::SecretBytes padded;
  // Reserved in full so that the secret bytes are not moved to a new buffer while it fills.
  padded.reserve(total);
  codec::write_len(record.size(), padded);
  codec::write_raw(record, padded);
  padded.resize(total, 0);
  return padded;
}

Result<wire::Bytes> seal_bytes(std::span<const std::uint8_t> record, const vault::Keyring& keyring,
                               const proto::ItemId& id, std::string_view label) {
  const auto padded = pad(record);
  auto sealed = keyring.seal_item(label, id, padded);
  if (!sealed) return std::unexpected(does_not_open(sealed.error()));
  wire::Bytes body;
  body.reserve(1 + sealed->size());
  // The marker stays outside the seal, since a reader needs it to choose how to open the body.
  body.push_back(kSealedMarker);
  body.insert(body.end(), sealed->begin(), sealed->end());
  return body;
}

Result<wire::Bytes> seal_note(const Note& note, const vault::Keyring& keyring,
                              const proto::ItemId& id) {
  return seal_bytes(encode_note(note), keyring, id, vault::labels::kPrivateNote);
}

Result<NoteItem> unpad_and_decode(std::span<const std::uint8_t> padded) {
  wire::Input in = padded;
  auto length = codec::read_u32(in);
  if (!length) return std::unexpected(NoteError::Damaged{length.error()});
  // A length beyond the bytes that remain is Damaged: 300 in a 256-byte text, where 252 follow the
  // length. Afterwards `in` holds just the padding.
  auto record = codec::take(in, *length);
  if (!record) return std::unexpected(NoteError::Damaged{record.error()});
  if (std::any_of(in.begin(), in.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(NoteError::DoesNotOpen{"its padding is not zero"});
  }
  // Gets the record without its padding, because decode_item would refuse the zeros as leftover
  // bytes.
  return decode_item(*record);
}

Result<OpenedItem> open_sealed(std::span<const std::uint8_t> body, const vault::Keyring& keyring,
                               std::string_view label, const proto::ItemId& id) {
  TOVARN_TRY(opened, open_seal(body, keyring, label, id));
  return decode_opened(opened, opened.generation);
}

Result<OpenedItem> open_item(bool shared, std::span<const std::uint8_t> body, const SealKeys& keys,
                             const proto::ItemId& id) {
  if (!body.empty() && body.front() == kSealedMarker) {
    return std::visit(base::Overloaded{
                          [](const seal_keys::Locked&) -> Result<OpenedItem> {
                            // The return type is spelled out above because std::visit needs the
                            // same one from each lambda.
                            return std::unexpected(NoteError::Locked{});
                          },
                          [&](const seal_keys::Private& k) {
                            return open_sealed(body, k.keyring, vault::labels::kPrivateNote, id);
                          },
                          [&](const seal_keys::Shared& k) { return open_shared(body, k, id); },
                      },
                      keys);
  }
  // Refused before decoding, so plain bytes in the shared namespace are never read as a note.
  if (shared) return std::unexpected(NoteError::DoesNotOpen{"a shared note that is not sealed"});
  // The keys play no part here, so a plain note is readable while the vault is locked. An empty
  // body also arrives here and comes back Damaged.
  TOVARN_TRY(item, decode_item(body));
  return OpenedItem{std::move(item), std::nullopt};
}

Result<Note> open_sent(std::span<const std::uint8_t> body, const vault::Padlock* padlock,
                       const vault::Keyring* shared_keys, const proto::ItemId& id) {
  // 0 is neither marker, so an empty body ends in the refusal below without front() being called
  // on it.
  const std::uint8_t marker = body.empty() ? 0 : body.front();
  Result<NoteItem> item = std::unexpected(NoteError::Locked{});
  if (marker == kSealedMarker) {
    if (!shared_keys) return std::unexpected(NoteError::Locked{});
    TOVARN_TRY(opened, open_sealed(body, *shared_keys, vault::labels::kSentNoteV1, id));
    item = std::move(opened.item);
  } else if (marker == kLockedMarker) {
    if (!padlock) return std::unexpected(NoteError::Locked{});
    // Notes locked to the padlock use the V2 label, those under the shared keys V1.
    auto plain = padlock->open_item(vault::labels::kSentNoteV2, id, body.subspan(1));
    if (!plain) return std::unexpected(does_not_open(plain.error()));
    item = unpad_and_decode(*plain);
  } else {
    return std::unexpected(NoteError::DoesNotOpen{"a sent note that is not sealed"});
  }
  if (!item) return std::unexpected(std::move(item.error()));
  // The seal says nothing of the record's kind, so a folder can open properly and must be turned
  // away here.
  auto* note = std::get_if<Note>(&*item);
  if (!note) return std::unexpected(NoteError::DoesNotOpen{"a folder, not a note"});
  return std::move(*note);
}

}  // namespace tovarn::notes::note
