/*
 * Turns the logins of an import into vault items and holds the helpers that build them.
 * to_vault_items first folds the import's own duplicates together, then lists the private vault
 * once and compares the logins with that list by title, username and first website. An unknown
 * login is added; a known one gains the passkeys it lacks and keeps its other data. Logins are
 * written one at a time, so an error part way returns no outcome although the logins before it
 * have gone to the store. A later run meets those as duplicates.
 */
#include "tovarn/import/import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::import {

std::string to_string(const ImportError& e) {
  return std::visit(
      base::Overloaded{
          [](const ImportError::Json& c) { return fmt::format("not a JSON file: {}", c.error); },
          [](const ImportError::NotBitwarden& c) {
            return fmt::format("not a Bitwarden export: {}", c.what);
          },
          [](const ImportError::Encrypted&) {
            return std::string(
                "this Bitwarden export is encrypted; export again as plain JSON (\".json\", not "
                "\"encrypted\")");
          },
          [](const ImportError::KeyFile&) { return std::string("could not read the key file"); },
          [](const ImportError::WrongKey&) {
            return std::string("the password or key file does not open this database");
          },
          [](const ImportError::KeePass& c) {
            return fmt::format("could not read the KeePass database: {}", c.error);
          },
          [](const ImportError::Vault& c) { return vault::to_string(c.error); },
          [](const ImportError::Changed& c) {
            return fmt::format(
                "the login \"{}\" changed meanwhile; import again to add its passkeys",
                c.title.view());
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const ImportError& e) {
  if (const auto* v = e.get_if<ImportError::Vault>()) return vault::cause(v->error);
  return std::nullopt;
}

std::string error_text(const ImportError& e) {
  return base::error_chain(e);
}

// Title decides first, then username, then website, compared byte by byte, so keys that differ in
// letter case are distinct. std::map relies on this order to tell whether two logins are the same.
std::strong_ordering operator<=>(const DuplicateKey& a, const DuplicateKey& b) {
  if (auto c = a.title.view() <=> b.title.view(); c != 0) return c;
  if (auto c = a.username.view() <=> b.username.view(); c != 0) return c;
  return a.website.view() <=> b.website.view();
}

// The original notes come first, then a blank line, a heading and one "name: value" line per
// field. With empty notes the heading opens the text; with no fields the notes come back
// unchanged.
base::SecretString notes_with_fields(std::string_view notes,
                                     const std::vector<ImportedField>& fields) {
  base::SecretString out(notes);
  if (fields.empty()) return out;
  if (!notes.empty()) out.append("\n\n");
  out.append("Imported fields:");
  for (const auto& field : fields) {
    out.push_back('\n');
    out.append(field.name.view());
    out.append(": ");
    out.append(field.value.view());
  }
  return out;
}

// Blank text means no TOTP and leaves fields and counter alone. A refused key becomes a field, so
// the caller must build the notes after this call or the key is lost.
base::SecretString take_totp(std::string_view text, std::vector<ImportedField>& fields,
                             Import& import) {
  if (text::trim(text).empty()) return {};
  auto key = vault::totp::normalize_key(text);
  if (!key) {
    // The vault's reason is of no use in the notes; the key itself is kept there.
    fields.push_back(ImportedField{base::SecretString("TOTP"), base::SecretString(text)});
    return {};
  }
  ++import.totp_keys;
  return std::move(*key);
}

// Logins that differ just in their second or later websites share a key. A login without websites
// gets an empty one and matches others that have none.
DuplicateKey duplicate_key(const vault::Login& login) {
  return DuplicateKey{login.title, login.username,
                      login.websites.empty() ? base::SecretString() : login.websites.front()};
}

// The values are indices into listed, so its order must not change while the map is in use. When
// two stored logins share a key the later one wins: with equal keys at 0 and 3 the map holds 3.
std::map<DuplicateKey, std::size_t> existing_keys(const std::vector<vault::LoginEntry>& listed) {
  std::map<DuplicateKey, std::size_t> keys;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    keys.insert_or_assign(duplicate_key(listed[i].login), i);
  }
  return keys;
}

// Matches by credential_id and keeps the offered order. With have {A} and offered {A, B, B} the
// result is {B}: A is known already, and the second B is found in taken.
std::vector<vault::Passkey> new_passkeys(const std::vector<vault::Passkey>& have,
                                         std::vector<vault::Passkey> offered) {
  std::vector<vault::Passkey> taken;
  auto known = [](const std::vector<vault::Passkey>& list, const vault::Passkey& passkey) {
    return std::ranges::any_of(
        list, [&](const vault::Passkey& p) { return p.credential_id == passkey.credential_id; });
  };
  for (auto& passkey : offered) {
    if (known(have, passkey) || known(taken, passkey)) continue;
    taken.push_back(std::move(passkey));
  }
  return taken;
}

namespace {

// The import's logins with later duplicates folded into the first of their key.
std::vector<vault::Login> without_inner_duplicates(std::vector<vault::Login> logins,
                                                   ImportOutcome& outcome) {
  std::vector<vault::Login> kept;
  std::map<DuplicateKey, std::size_t> first;
  for (auto& login : logins) {
    // try_emplace leaves an existing entry alone, so the index points at the first login of its
    // key. A new entry gets kept.size(), the slot that the push_back below fills.
    auto [at, inserted] = first.try_emplace(duplicate_key(login), kept.size());
    if (inserted) {
      kept.push_back(std::move(login));
      continue;
    }
    // Passkeys are all that a later duplicate hands on; its password, notes and tags are dropped
    // in favour of the first login's.
    auto& earlier = kept[at->second].passkeys;
    for (auto& passkey : new_passkeys(earlier, std::move(login.passkeys))) {
      earlier.push_back(std::move(passkey));
    }
    ++outcome.duplicates;
  }
  return kept;
}

ImportError vault_failure(vault::VaultError error) {
  return ImportError::Vault{std::move(error)};
}

}  // namespace

Result<ImportOutcome> to_vault_items(sync::LocalStore& store, const vault::Keyring& vault_keyring,
                                     Import import) {
  ImportOutcome outcome;
  auto logins = without_inner_duplicates(std::move(import.logins), outcome);
  const auto space = vault::ItemSpace::private_vault(vault_keyring);
  auto listed = space.list(store);
  if (!listed) return std::unexpected(vault_failure(std::move(listed).error()));
  // The map's indices refer to this list, and neither is refreshed after an add. No refresh is
  // needed, since the folding above left one login per key.
  const auto& entries = listed->logins;
  const auto keys = existing_keys(entries);

  for (auto& login : logins) {
    auto found = keys.find(duplicate_key(login));
    if (found == keys.end()) {
      auto added = space.add_login(store, std::move(login));
      if (!added) return std::unexpected(vault_failure(std::move(added).error()));
      ++outcome.added;
      continue;
    }
    // Duplicates inside the import were counted before this loop, so two equal logins that are
    // also in the vault count as 2.
    ++outcome.duplicates;
    const auto& entry = entries[found->second];
    auto missing = new_passkeys(entry.login.passkeys, std::move(login.passkeys));
    if (missing.empty()) continue;
    const auto count = missing.size();
    vault::Login changed = entry.login;
    for (auto& passkey : missing) changed.passkeys.push_back(std::move(passkey));
    // The entry as listed goes along with the new version. A Changed result ends the import,
    // because the missing passkeys were worked out against a login that is no longer current.
    auto saved = space.update_login(store, entry, std::move(changed));
    if (!saved) return std::unexpected(vault_failure(std::move(saved).error()));
    if (std::holds_alternative<sync::UpdateOutcome::Changed>(saved->kind)) {
      return std::unexpected(ImportError::Changed{entry.login.title});
    }
    outcome.passkeys_added += count;
  }
  return outcome;
}

}  // namespace tovarn::import
