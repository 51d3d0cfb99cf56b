/*
 * Checks what vault errors say and how they link together. One table gives the user's sentence and
 * the debug form for one example of each error it names, and the loop under it compares both. The
 * tests after it follow the cause chain, from the vault error through `cause` down to a system,
 * store or nested vault error, and check that equality looks inside nested errors. The errors are
 * built by hand, so nothing here needs a store, a server or a key.
 */
#include "tovarn/vault/error.hpp"

#include <gtest/gtest.h>

namespace tovarn::vault {
namespace {

using proto::ItemId;

// Bytes 0 to 15 in order, so the hex text is 000102...0f and a swapped, repeated or missing byte
// would show in the expected strings.
ItemId counting_id() {
  ItemId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  return id;
}

// One expectation: `text` is the sentence from `to_string`, `debug` the structural form from
// `debug_string`.
struct Case {
  VaultError error;
  std::string text;
  std::string debug;
};

TEST(VaultError, TextsAndDebugForms) {
  using E = VaultError;
  // These fragments are put together once, because the same id and system error recur in many
  // rows.
  const std::string hex = "000102030405060708090a0b0c0d0e0f";
  const std::string dbg_id = "ItemId(" + hex + ")";
  // The message part is asked of the running C++ library, so the test does not depend on its
  // wording; only the number 5 is fixed, which is EIO on Linux.
  auto eio = std::make_error_code(std::errc::io_error);
  const std::string dbg_eio = "Os { code: 5, message: \"" + eio.message() + "\" }";
  // Sentences carry free text as it is, while debug forms quote and escape it: `bad "tag"` gains
  // backslashes, and the line break in `z\n` becomes a backslash and an n. A changed sentence or a
  // renamed field has to be changed here too.
  const Case cases[] = {
      {E::Store{sync::SyncError::Exists{counting_id()}}, "item " + hex + " exists already",
       "Store(Exists(" + dbg_id + "))"},
      {E::Random{eio}, "could not read random bytes", "Random(" + dbg_eio + ")"},
      {E::NoVault{}, "there is no vault yet", "NoVault"},
      {E::VaultExists{}, "a vault exists already; unlock it instead", "VaultExists"},
      {E::WrongPassword{}, "wrong master password", "WrongPassword"},
      {E::EmptyPassword{}, "the master password is empty", "EmptyPassword"},
      {E::Damaged{counting_id(), "bad \"tag\""}, "item " + hex + " is damaged: bad \"tag\"",
       "Damaged { id: " + dbg_id + ", why: \"bad \\\"tag\\\"\" }"},
      {E::UnknownFormat{counting_id(), 7},
       "item " + hex + " has format 7, newer than this program understands; update tovarn-pass",
       "UnknownFormat { id: " + dbg_id + ", format: 7 }"},
      {E::UnknownGeneration{counting_id(), 4},
       "item " + hex + " is sealed under key generation 4, which the keyring does not have",
       "UnknownGeneration { id: " + dbg_id + ", generation: 4 }"},
      {E::KdfOutOfRange{"passes is 0"}, "key derivation parameters out of range: passes is 0",
       "KdfOutOfRange(\"passes is 0\")"},
      {E::SettingOutOfRange{"x"}, "setting out of range: x", "SettingOutOfRange(\"x\")"},
      {E::RecipeOutOfRange{"y"}, "cannot make that password: y", "RecipeOutOfRange(\"y\")"},
      {E::Rollback{5, 3},
       "the server offers key generation 3, older than generation 5 this device has seen; "
       "refusing it",
       "Rollback { seen: 5, offered: 3 }"},
      {E::SeenFile{"/s/pass.generation", eio}, "could not access /s/pass.generation",
       "SeenFile { path: \"/s/pass.generation\", source: " + dbg_eio + " }"},
      {E::SeenMalformed{"/s/pass.generation"}, "/s/pass.generation does not hold a key generation",
       "SeenMalformed(\"/s/pass.generation\")"},
      {E::KeysFile{"/s/shared.keys", eio}, "could not access /s/shared.keys",
       "KeysFile { path: \"/s/shared.keys\", source: " + dbg_eio + " }"},
      {E::KeyItemChanged{},
       "the vault's key changed on another device meanwhile; sync and try again", "KeyItemChanged"},
      {E::NeedsPassword{},
       "the master password was changed on another device; unlock with the new one",
       "NeedsPassword"},
      {E::NotInSync{12}, "12 local changes have not reached the server; sync first",
       "NotInSync { pending: 12 }"},
      {E::RotationAborted(E::NoVault{}),
       "the vault key was not replaced, the sync failed: there is no vault yet",
       "RotationAborted(NoVault)"},
      {E::Reserved{counting_id()}, "item " + hex + " is not an entry", "Reserved(" + dbg_id + ")"},
      {E::Totp{"the key is empty"}, "not a one-time code key: the key is empty",
       "Totp(\"the key is empty\")"},
      {E::Copy{"z\n"}, "the shared keyring's copy does not open: z\n", "Copy(\"z\\n\")"},
      {E::BadPadlock{}, "that account's padlock is not a valid key; nothing is locked in it",
       "BadPadlock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

// `error_chain` joins a sentence with those of its causes by ": ". The system's reason therefore
// belongs in the cause and not in the outer sentence, or it would appear twice.
TEST(VaultError, CausesReachTheWrappedError) {
  using E = VaultError;
  auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(base::error_chain(E{E::SeenFile{"/p/pass.generation", enoent}}),
            "could not access /p/pass.generation: " + enoent.message());
  EXPECT_EQ(base::error_chain(E{E::KeysFile{"/p/shared.copy", enoent}}),
            "could not access /p/shared.copy: " + enoent.message());
  EXPECT_EQ(base::error_chain(E{E::Random{enoent}}),
            "could not read random bytes: " + enoent.message());

  // The nested vault error is reachable both as a generic cause, where the chain ends after it,
  // and in its own type through `inner()`.
  E aborted = E::RotationAborted(E::NoVault{});
  auto inner = cause(aborted);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->message(), "there is no vault yet");
  EXPECT_FALSE(inner->next());
  EXPECT_EQ(aborted.get_if<E::RotationAborted>()->inner(), E{E::NoVault{}});

  // Errors that wrap nothing give no cause. A `Store` error counts among them when the store error
  // inside has none, as with `NotFound`.
  for (const E& plain : {E{E::Store{sync::SyncError::NotFound{}}}, E{E::NoVault{}}, E{E::Totp{"x"}},
                         E{E::Rollback{1, 0}}})
    EXPECT_FALSE(cause(plain)) << debug_string(plain);
}

// The store's own sentence appears once; the chain goes on with what the store wrapped.
TEST(VaultError, StoreErrorPassesThroughWithItsOwnCause) {
  using E = VaultError;
  // `Store` adds no sentence of its own: text and chain equal those of the bare store error. The
  // last step checks that a `SyncError` converts implicitly to the same `VaultError`.
  sync::SyncError store = sync::SyncError::Sqlite{{10, "disk I/O error"}};
  E wrapped = E::Store{store};
  EXPECT_EQ(to_string(wrapped), to_string(store));
  EXPECT_EQ(base::error_chain(wrapped), base::error_chain(store));
  EXPECT_EQ(base::error_chain(wrapped), "local database error: disk I/O error");
  E converted = store;
  EXPECT_EQ(converted, wrapped);
}

// Two aborted rotations are equal only if their inner errors are. Different kinds stay unequal
// even when they hold the same text, as `Totp` and `Copy` do with "a".
TEST(VaultError, EqualityComparesTheInnerError) {
  using E = VaultError;
  EXPECT_EQ(E{E::RotationAborted(E::NoVault{})}, E{E::RotationAborted(E::NoVault{})});
  EXPECT_NE(E{E::RotationAborted(E::NoVault{})}, E{E::RotationAborted(E::WrongPassword{})});
  EXPECT_NE(E{E::Totp{"a"}}, E{E::Copy{"a"}});
}

}  // namespace
}  // namespace tovarn::vault
