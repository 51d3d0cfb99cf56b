#pragma once
// The one failure type of every vault operation.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/error.hpp"

namespace tovarn::vault {

struct VaultError;

namespace vault_error {
// Shows the store error's own text; its cause is the store error's cause, so a printed chain
// does not repeat that text.
struct Store {
  sync::SyncError error;
  friend bool operator==(const Store&, const Store&) = default;
};
struct Random {
  std::error_code error;
  friend bool operator==(const Random&, const Random&) = default;
};
struct NoVault {
  friend bool operator==(const NoVault&, const NoVault&) = default;
};
struct VaultExists {
  friend bool operator==(const VaultExists&, const VaultExists&) = default;
};
struct WrongPassword {
  friend bool operator==(const WrongPassword&, const WrongPassword&) = default;
};
struct EmptyPassword {
  friend bool operator==(const EmptyPassword&, const EmptyPassword&) = default;
};
struct Damaged {
  proto::ItemId id;
  std::string why;
  friend bool operator==(const Damaged&, const Damaged&) = default;
};
struct UnknownFormat {
  proto::ItemId id;
  std::uint8_t format;
  friend bool operator==(const UnknownFormat&, const UnknownFormat&) = default;
};
struct UnknownGeneration {
  proto::ItemId id;
  std::uint32_t generation;
  friend bool operator==(const UnknownGeneration&, const UnknownGeneration&) = default;
};
struct KdfOutOfRange {
  std::string text;
  friend bool operator==(const KdfOutOfRange&, const KdfOutOfRange&) = default;
};
struct SettingOutOfRange {
  std::string text;
  friend bool operator==(const SettingOutOfRange&, const SettingOutOfRange&) = default;
};
struct RecipeOutOfRange {
  std::string text;
  friend bool operator==(const RecipeOutOfRange&, const RecipeOutOfRange&) = default;
};
struct Rollback {
  std::uint32_t seen;
  std::uint32_t offered;
  friend bool operator==(const Rollback&, const Rollback&) = default;
};
struct SeenFile {
  std::filesystem::path path;
  std::error_code source;
  friend bool operator==(const SeenFile&, const SeenFile&) = default;
};
struct SeenMalformed {
  std::filesystem::path path;
  friend bool operator==(const SeenMalformed&, const SeenMalformed&) = default;
};
struct KeysFile {
  std::filesystem::path path;
  std::error_code source;
  friend bool operator==(const KeysFile&, const KeysFile&) = default;
};
struct KeyItemChanged {
  friend bool operator==(const KeyItemChanged&, const KeyItemChanged&) = default;
};
struct NeedsPassword {
  friend bool operator==(const NeedsPassword&, const NeedsPassword&) = default;
};
struct NotInSync {
  std::uint64_t pending;
  friend bool operator==(const NotInSync&, const NotInSync&) = default;
};
// Holds the error of the sync that should have carried the new key item. Errors are immutable
// once made, so copies share the inner one.
class RotationAborted {
 public:
  explicit RotationAborted(VaultError inner);
  [[nodiscard]] const VaultError& inner() const { return *inner_; }
  friend bool operator==(const RotationAborted& a, const RotationAborted& b);

 private:
  std::shared_ptr<const VaultError> inner_;
};
struct Reserved {
  proto::ItemId id;
  friend bool operator==(const Reserved&, const Reserved&) = default;
};
struct Totp {
  std::string text;
  friend bool operator==(const Totp&, const Totp&) = default;
};
struct Copy {
  std::string text;
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct BadPadlock {
  friend bool operator==(const BadPadlock&, const BadPadlock&) = default;
};
}  // namespace vault_error

struct VaultError
    : base::ErrorVariant<
          vault_error::Store, vault_error::Random, vault_error::NoVault, vault_error::VaultExists,
          vault_error::WrongPassword, vault_error::EmptyPassword, vault_error::Damaged,
          vault_error::UnknownFormat, vault_error::UnknownGeneration, vault_error::KdfOutOfRange,
          vault_error::SettingOutOfRange, vault_error::RecipeOutOfRange, vault_error::Rollback,
          vault_error::SeenFile, vault_error::SeenMalformed, vault_error::KeysFile,
          vault_error::KeyItemChanged, vault_error::NeedsPassword, vault_error::NotInSync,
          vault_error::RotationAborted, vault_error::Reserved, vault_error::Totp, vault_error::Copy,
          vault_error::BadPadlock> {
  using Store = vault_error::Store;
  using Random = vault_error::Random;
  using NoVault = vault_error::NoVault;
  using VaultExists = vault_error::VaultExists;
  using WrongPassword = vault_error::WrongPassword;
  using EmptyPassword = vault_error::EmptyPassword;
  using Damaged = vault_error::Damaged;
  using UnknownFormat = vault_error::UnknownFormat;
  using UnknownGeneration = vault_error::UnknownGeneration;
  using KdfOutOfRange = vault_error::KdfOutOfRange;
  using SettingOutOfRange = vault_error::SettingOutOfRange;
  using RecipeOutOfRange = vault_error::RecipeOutOfRange;
  using Rollback = vault_error::Rollback;
  using SeenFile = vault_error::SeenFile;
  using SeenMalformed = vault_error::SeenMalformed;
  using KeysFile = vault_error::KeysFile;
  using KeyItemChanged = vault_error::KeyItemChanged;
  using NeedsPassword = vault_error::NeedsPassword;
  using NotInSync = vault_error::NotInSync;
  using RotationAborted = vault_error::RotationAborted;
  using Reserved = vault_error::Reserved;
  using Totp = vault_error::Totp;
  using Copy = vault_error::Copy;
  using BadPadlock = vault_error::BadPadlock;
  using ErrorVariant::ErrorVariant;
  // A store failure met by a vault operation passes through as Store.
  VaultError(sync::SyncError store)  // NOLINT: implicit by design
      : ErrorVariant(Store{std::move(store)}) {}
};

// What every fallible vault operation gives.
template <class T>
using Result = base::Result<T, VaultError>;

// The fixed text of the error, without its cause.
std::string to_string(const VaultError& e);
// The wrapped operating-system, store or inner vault error, if any.
std::optional<base::Cause> cause(const VaultError& e);
// The variant's name with its fields, for logs and test output: named fields in braces, a single
// unnamed one in parentheses, e.g. `Rollback { seen: 5, offered: 3 }`, `Totp("the key is empty")`.
std::string debug_string(const VaultError& e);

}  // namespace tovarn::vault
