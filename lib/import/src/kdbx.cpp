/*
 * Reads a KeePass database into an Import. The password and key file become a composite key, the
 * format layer decrypts and parses the file, and a recursive walk over the groups turns entries
 * into logins. The walk carries the path of group names, which becomes a tag on the login, and one
 * Import that gathers logins and counters. Entries in the recycle bin are counted but not
 * imported.
 */
#include "tovarn/import/kdbx.hpp"

#include <algorithm>
#include <utility>

#include "kdbx_format.hpp"

namespace tovarn::import::kdbx {
namespace {

// The first field of that name wins, and a missing field reads as empty. The view points into the
// entry and must not outlive it.
std::string_view value_of(const Entry& entry, std::string_view name) {
  for (const Field& field : entry.fields)
    if (field.name == name) return field.value.view();
  return {};
}

vault::Login read_entry(const Entry& entry, const std::vector<std::string_view>& path,
                        Import& import) {
  vault::Login login;
  import.attachments += entry.attachments;
  // URL goes in ahead of the KP2A_URL fields because duplicate_key looks at the first website.
  if (auto url = value_of(entry, "URL"); !url.empty()) login.websites.emplace_back(url);

  std::vector<const Field*> extra;
  for (const Field& field : entry.fields)
    if (is_extra_field(field.name.view()) && !field.value.empty()) extra.push_back(&field);
  // Sorting by name puts websites and notes lines in name order instead of file order.
  std::sort(extra.begin(), extra.end(),
            [](const Field* a, const Field* b) { return a->name.view() < b->name.view(); });
  std::vector<ImportedField> fields;
  for (const Field* field : extra) {
    std::string_view name = field->name.view();
    if (name.starts_with("KP2A_URL")) {
      login.websites.push_back(field->value);
    } else if (name == "otp") {
      // A key that take_totp refuses is added to fields, which is why the notes are built after
      // this loop.
      login.totp = take_totp(field->value.view(), fields, import);
    } else {
      fields.push_back(ImportedField{field->name, field->value});
    }
  }
  import.fields_to_notes += fields.size();

  login.tags = entry.tags;
  // A path of Work and Mail gives the tag "Work/Mail". Entries directly in the root have an empty
  // path and get no such tag.
  if (!path.empty()) {
    base::SecretString joined;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) joined.push_back('/');
      joined.append(path[i]);
    }
    login.tags.push_back(std::move(joined));
  }
  login.title = base::SecretString(value_of(entry, "Title"));
  login.username = base::SecretString(value_of(entry, "UserName"));
  login.password = base::SecretString(value_of(entry, "Password"));
  login.notes = notes_with_fields(value_of(entry, "Notes"), fields);
  return login;
}

}  // namespace

// The comparison is exact, so a field called "title" counts as extra and goes to the notes.
bool is_extra_field(std::string_view name) {
  return name != "Title" && name != "UserName" && name != "Password" && name != "URL" &&
         name != "Notes";
}

std::size_t entry_count(const Group& group) {
  std::size_t count = group.entries.size();
  for (const Group& sub : group.groups) count += entry_count(sub);
  return count;
}

// On entry path names the groups below the root down to this one; the root's own name is not in
// it. Each push_back needs its pop_back, or siblings would inherit the name. The names are views
// into the groups, which must outlive the walk.
void read_group(const Group& group, std::vector<std::string_view>& path,
                const std::optional<GroupId>& recycle_bin, Import& import) {
  for (const Entry& entry : group.entries) import.logins.push_back(read_entry(entry, path, import));
  for (const Group& sub : group.groups) {
    // The bin is recognised by its id, so renaming it makes no difference. Its whole subtree is
    // skipped.
    if (recycle_bin && sub.id == *recycle_bin) {
      import.in_recycle_bin += entry_count(sub);
      continue;
    }
    path.push_back(sub.name.view());
    read_group(sub, path, recycle_bin, import);
    path.pop_back();
  }
}

Result<Import> read_keepass(std::span<const std::uint8_t> database,
                            const std::optional<base::SecretString>& password,
                            std::optional<std::span<const std::uint8_t>> key_file) {
  auto failed = [](format::Failure f) -> ImportError {
    switch (f.kind) {
      case format::Failure::Kind::KeyFile:
        return ImportError::KeyFile{std::move(f.text)};
      case format::Failure::Kind::WrongKey:
        return ImportError::WrongKey{};
      // Damage leaves the switch and becomes the general KeePass error, which keeps the text.
      case format::Failure::Kind::Damaged:
        break;
    }
    return ImportError::KeePass{std::move(f.text)};
  };
  auto composite = format::composite_key(password, key_file);
  if (!composite) return std::unexpected(failed(std::move(composite).error()));
  auto db = format::open(database, *composite);
  if (!db) return std::unexpected(failed(std::move(db).error()));
  Import import;
  std::vector<std::string_view> path;
  read_group(db->root, path, db->recycle_bin, import);
  return import;
}

}  // namespace tovarn::import::kdbx
