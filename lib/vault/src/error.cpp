/*
 * Turns a VaultError into text in two forms and finds the error beneath it. to_string gives the
 * sentence for people, debug_string names the kind with its fields, and cause hands out the
 * wrapped error, if there is one. A sentence may leave out a system error that cause then
 * supplies, so the two have to be changed together. RotationAborted holds another VaultError,
 * which makes to_string and debug_string call themselves.
 */
#include "tovarn/vault/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::vault {
using base::Overloaded;
using proto::ItemId;

namespace vault_error {

// A VaultError can hold a RotationAborted, which holds a VaultError again, and a type cannot
// contain itself by value. The pointer breaks that circle, and since the inner error is const,
// copies can share it.
RotationAborted::RotationAborted(VaultError inner)
    : inner_(std::make_shared<const VaultError>(std::move(inner))) {}

// Two copies of one error share the pointer and are equal at once; errors built separately are
// compared by value, level by level if they are nested.
bool operator==(const RotationAborted& a, const RotationAborted& b) {
  return a.inner_ == b.inner_ || *a.inner_ == *b.inner_;
}

}  // namespace vault_error

namespace {

std::string id_text(const ItemId& id) {
  return proto::to_string(id);
}

std::string debug_text(std::string_view text) {
  return base::debug_quoted(text);
}

std::string debug_id(const ItemId& id) {
  return proto::debug_string(id);
}

// Gives the number as well as the message, so code 2 starts as "Os { code: 2, message: ". Doubled
// braces in these format strings are how fmt writes a single literal brace.
std::string debug_io(const std::error_code& code) {
  return fmt::format("Os {{ code: {}, message: {} }}", code.value(),
                     debug_text(base::io_text(code)));
}

}  // namespace

std::string to_string(const VaultError& e) {
  using E = VaultError;
  // The visitor has no catch-all, so a new kind of error does not compile until it gets a text
  // here and in debug_string. All handlers must return the same type, which is why those returning
  // a bare literal spell out std::string; they would give const char* otherwise.
  return std::visit(
      Overloaded{
          [](const E::Store& v) { return to_string(v.error); },
          [](const E::Random&) -> std::string { return "could not read random bytes"; },
          [](const E::NoVault&) -> std::string { return "there is no vault yet"; },
          [](const E::VaultExists&) -> std::string {
            return "a vault exists already; unlock it instead";
          },
          [](const E::WrongPassword&) -> std::string { return "wrong master password"; },
          [](const E::EmptyPassword&) -> std::string { return "the master password is empty"; },
          [](const E::Damaged& v) {
            return fmt::format("item {} is damaged: {}", id_text(v.id), v.why);
          },
          [](const E::UnknownFormat& v) {
            return fmt::format(
                "item {} has format {}, newer than this program understands; update tovarn-pass",
                id_text(v.id), v.format);
          },
          [](const E::UnknownGeneration& v) {
            return fmt::format(
                "item {} is sealed under key generation {}, which the keyring does not have",
                id_text(v.id), v.generation);
          },
          [](const E::KdfOutOfRange& v) {
            return fmt::format("key derivation parameters out of range: {}", v.text);
          },
          [](const E::SettingOutOfRange& v) {
            return fmt::format("setting out of range: {}", v.text);
          },
          [](const E::RecipeOutOfRange& v) {
            return fmt::format("cannot make that password: {}", v.text);
          },
          [](const E::Rollback& v) {
            // Nothing is compared here, so the sentence is true only if the error was raised with
            // offered below seen, such as offered 3 and seen 5.
            return fmt::format(
                "the server offers key generation {}, older than generation {} this device has "
                "seen; refusing it",
                v.offered, v.seen);
          },
          [](const E::SeenFile& v) { return fmt::format("could not access {}", v.path.string()); },
          [](const E::SeenMalformed& v) {
            return fmt::format("{} does not hold a key generation", v.path.string());
          },
          [](const E::KeysFile& v) { return fmt::format("could not access {}", v.path.string()); },
          [](const E::KeyItemChanged&) -> std::string {
            return "the vault's key changed on another device meanwhile; sync and try again";
          },
          [](const E::NeedsPassword&) -> std::string {
            return "the master password was changed on another device; unlock with the new one";
          },
          [](const E::NotInSync& v) {
            return fmt::format("{} local changes have not reached the server; sync first",
                               v.pending);
          },
          [](const E::RotationAborted& v) {
            // Puts the inner error's whole sentence at the end: with WrongPassword inside, the
            // text closes with "the sync failed: wrong master password".
            return fmt::format("the vault key was not replaced, the sync failed: {}",
                               to_string(v.inner()));
          },
          [](const E::Reserved& v) {
            return fmt::format("item {} is not an entry", id_text(v.id));
          },
          [](const E::Totp& v) { return fmt::format("not a one-time code key: {}", v.text); },
          [](const E::Copy& v) {
            return fmt::format("the shared keyring's copy does not open: {}", v.text);
          },
          [](const E::BadPadlock&) -> std::string {
            return "that account's padlock is not a valid key; nothing is locked in it";
          },
      },
      e.kind);
}

// The sentences for Random, SeenFile and KeysFile say only what could not be done; the system's
// reason is reached through here. Drop one of these branches and that reason no longer shows up
// among the causes.
std::optional<base::Cause> cause(const VaultError& e) {
  using E = VaultError;
  // The sentence for Store is already the store error's own, so this goes one level further down
  // and asks for that error's cause. Returning the store error itself would repeat the same
  // sentence.
  if (auto v = e.get_if<E::Store>()) return sync::cause(v->error);
  if (auto v = e.get_if<E::Random>()) return base::Cause::io(v->error);
  if (auto v = e.get_if<E::SeenFile>()) return base::Cause::io(v->source);
  if (auto v = e.get_if<E::KeysFile>()) return base::Cause::io(v->source);
  if (auto v = e.get_if<E::RotationAborted>()) return base::Cause::of(v->inner());
  // The remaining kinds wrap no other error, and what they carry is already in their sentence.
  return std::nullopt;
}

// Free text and paths go through debug_text and ids through debug_id, while numbers are printed
// bare: NotInSync with 3 pending gives "NotInSync { pending: 3 }". Wrapped errors are written in
// their debug form too.
std::string debug_string(const VaultError& e) {
  using E = VaultError;
  return std::visit(
      Overloaded{
          [](const E::Store& v) { return fmt::format("Store({})", sync::debug_string(v.error)); },
          [](const E::Random& v) { return fmt::format("Random({})", debug_io(v.error)); },
          [](const E::NoVault&) -> std::string { return "NoVault"; },
          [](const E::VaultExists&) -> std::string { return "VaultExists"; },
          [](const E::WrongPassword&) -> std::string { return "WrongPassword"; },
          [](const E::EmptyPassword&) -> std::string { return "EmptyPassword"; },
          [](const E::Damaged& v) {
            return fmt::format("Damaged {{ id: {}, why: {} }}", debug_id(v.id), debug_text(v.why));
          },
          [](const E::UnknownFormat& v) {
            return fmt::format("UnknownFormat {{ id: {}, format: {} }}", debug_id(v.id), v.format);
          },
          [](const E::UnknownGeneration& v) {
            return fmt::format("UnknownGeneration {{ id: {}, generation: {} }}", debug_id(v.id),
                               v.generation);
          },
          [](const E::KdfOutOfRange& v) {
            return fmt::format("KdfOutOfRange({})", debug_text(v.text));
          },
          [](const E::SettingOutOfRange& v) {
            return fmt::format("SettingOutOfRange({})", debug_text(v.text));
          },
          [](const E::RecipeOutOfRange& v) {
            return fmt::format("RecipeOutOfRange({})", debug_text(v.text));
          },
          [](const E::Rollback& v) {
            return fmt::format("Rollback {{ seen: {}, offered: {} }}", v.seen, v.offered);
          },
          [](const E::SeenFile& v) {
            return fmt::format("SeenFile {{ path: {}, source: {} }}", debug_text(v.path.string()),
                               debug_io(v.source));
          },
          [](const E::SeenMalformed& v) {
            return fmt::format("SeenMalformed({})", debug_text(v.path.string()));
          },
          [](const E::KeysFile& v) {
            return fmt::format("KeysFile {{ path: {}, source: {} }}", debug_text(v.path.string()),
                               debug_io(v.source));
          },
          [](const E::KeyItemChanged&) -> std::string { return "KeyItemChanged"; },
          [](const E::NeedsPassword&) -> std::string { return "NeedsPassword"; },
          [](const E::NotInSync& v) {
            return fmt::format("NotInSync {{ pending: {} }}", v.pending);
          },
          [](const E::RotationAborted& v) {
            // Nests the inner error's debug form, for example "RotationAborted(WrongPassword)".
            return fmt::format("RotationAborted({})", debug_string(v.inner()));
          },
          [](const E::Reserved& v) { return fmt::format("Reserved({})", debug_id(v.id)); },
          [](const E::Totp& v) { return fmt::format("Totp({})", debug_text(v.text)); },
          [](const E::Copy& v) { return fmt::format("Copy({})", debug_text(v.text)); },
          [](const E::BadPadlock&) -> std::string { return "BadPadlock"; },
      },
      e.kind);
}

}  // namespace tovarn::vault
