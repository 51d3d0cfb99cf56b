#pragma once
// The associated-data labels: one fixed ASCII text per use of a seal, ending in a version digit.
// Every program that reads a sealed body must use the label that wrote it, so these values are
// part of the stored and exchanged formats and never change.

#include <string_view>

namespace tovarn::vault::labels {

// The vault key item (with its header).
inline constexpr std::string_view kKeyItem = "tovarn:key-item:1";
// Entries of the account's own vault, "pass": logins, collections, settings, padlock.
inline constexpr std::string_view kPrivateEntry = "tovarn:pass-entry:1";
// Entries of the server's shared vault, "pass-shared".
inline constexpr std::string_view kSharedEntry = "tovarn:share-entry:1";
// The file shared.keys: the shared keyring sealed under the vault keyring.
inline constexpr std::string_view kSharedKeysFile = "tovarn:shared-keyfile:1";
// The shared keyring locked into one member's padlock.
inline constexpr std::string_view kKeyringCopy = "tovarn:shared-keyring-copy:1";
// Clip records.
inline constexpr std::string_view kClip = "tovarn:clip-entry:1";
// The account's own notes and folders, "notes".
inline constexpr std::string_view kPrivateNote = "tovarn:note-entry:1";
// Shared notes and folders: version 1 under the older shared keyring, version 2 under the newer.
inline constexpr std::string_view kSharedNoteV1 = "tovarn:shared-notes:1";
inline constexpr std::string_view kSharedNoteV2 = "tovarn:shared-notes:2";
// Sent notes: version 1 sealed under the server's shared keys, version 2 locked into the
// recipient's padlock (also the key derivation's info there).
inline constexpr std::string_view kSentNoteV1 = "tovarn:sent-notes:1";
inline constexpr std::string_view kSentNoteV2 = "tovarn:sent-notes:2";

static_assert(kKeyItem.size() == 17);
static_assert(kPrivateEntry.size() == 19);
static_assert(kSharedEntry.size() == 20);
static_assert(kSharedKeysFile.size() == 23);
static_assert(kKeyringCopy.size() == 28);
static_assert(kClip.size() == 19);
static_assert(kPrivateNote.size() == 19);
static_assert(kSharedNoteV1.size() == 21 && kSharedNoteV2.size() == 21);
static_assert(kSentNoteV1.size() == 19 && kSentNoteV2.size() == 19);

}  // namespace tovarn::vault::labels
