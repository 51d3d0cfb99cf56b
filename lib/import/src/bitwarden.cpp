/*
 * Turns the text of an export into one `Import`, or into the first error that ends the reading. A
 * raw scan for nesting and NULs comes first, then the JSON reader fills a tree through
 * `DomReader`, and then the items are walked in order. Login items become vault logins whose tags
 * come from folder and collection names gathered beforehand; the walk keeps its counts in the same
 * `Import`. Text taken from the tree is passed around as views into it, so the tree has to stay
 * alive and unchanged until the last login has copied what it needs.
 */
#include "tovarn/import/bitwarden.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::import {
namespace {

// An export holds every password of its owner: the reader's strings, keys, lists and nodes all
// live in memory that is wiped when freed.
using JsonString = std::basic_string<char, std::char_traits<char>, base::ZeroingAllocator<char>>;
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, JsonString, bool,
                                  std::int64_t, std::uint64_t, double, base::ZeroingAllocator>;

// A quote of the text in the reader's message is cut to this many characters, so that a broken
// password is not copied whole into an error line.
constexpr std::size_t kQuoteLength = 32;

// Drops the library's bracketed tag, so "[json.exception.parse_error.101] parse error at…" starts
// at "parse error". `last_read` is the token the reader stopped in; the message quotes it, and a
// long one is replaced there by its beginning and "…".
std::string reader_message(std::string_view what, const std::string& last_read) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  std::string message(what);
  if (last_read.size() > kQuoteLength) {
    const std::size_t at = message.find(last_read);
    if (at != std::string::npos)
      message.replace(at, last_read.size(),
                      fmt::format("{}…", text::first_chars(last_read, kQuoteLength)));
  }
  return message;
}

// The reader's own tree builder, with its failure text kept.
class DomReader {
 public:
  // The builder writes straight into `root`, so `root` must outlive this reader.
  explicit DomReader(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  // The tree keeps no lexemes; the reader's binary formats hand over a string of another type.
  template <class Lexeme>
  bool number_float(Json::number_float_t value, const Lexeme&) {
    return dom_.number_float(value, {});
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(Json::string_t& name) { return dom_.key(name); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  // Called for bad syntax and also for a number too large for a double. The failure is not passed
  // on to `dom_`; returning false stops the parse, and `read_bitwarden` then fetches the text
  // through `message()`.
  bool parse_error(std::size_t, const std::string& last_read, const Json::exception& error) {
    message_ = reader_message(error.what(), last_read);
    return false;
  }

  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string message_;
};

// The reader keeps its open values on the heap, but copying or printing a value recurses, so
// deep nesting is refused before any of that. A NUL would end the reader's input early.
std::optional<std::string> shape_problem(std::string_view text) {
  // One pass that follows only strings and brackets; whether the text is valid JSON is left to the
  // reader.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return std::string("the file holds a NUL character");
    if (in_string) {
      // Stepping over the character after a backslash keeps an escaped quote from ending the
      // string. Otherwise the rest of the string would be taken for structure and its brackets
      // counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // 128 open brackets pass and the 129th is refused.
        if (++depth > kMaxJsonDepth)
          return fmt::format("nested deeper than {} levels", kMaxJsonDepth);
        break;
      case ']':
      case '}':
        // A closing bracket too many must not wrap the unsigned depth; the JSON reader reports it
        // later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

ImportError not_bitwarden(std::string what) {
  return ImportError::NotBitwarden{std::move(what)};
}

// The value of `key` in an object; of a key given twice, the reader keeps one.
const Json* member(const Json& object, std::string_view key) {
  // Callers must have checked `is_object()`, since `get_ref` throws on any other kind. The pointer
  // returned leads into the tree.
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    if (std::string_view(name) == key) return &value;
  }
  return nullptr;
}

bool absent(const Json* value) {
  return value == nullptr || value->is_null();
}

// The value must be a string, or `get_ref` throws. The view borrows the tree's own characters.
std::string_view view(const Json& string) {
  return string.get_ref<const Json::string_t&>();
}

// `list_field` returns a pointer, so the empty list it gives for an absent one has to outlive the
// call.
const Json::array_t kNoEntries;

// Absent or null: empty.
Result<std::string_view> text_field(const Json& object, std::string_view key, std::size_t item) {
  // `item` only names the item in the error. A wrong kind here ends the whole import, unlike in
  // `passkey_text`.
  const Json* value = member(object, key);
  if (absent(value)) return std::string_view();
  if (!value->is_string())
    return std::unexpected(not_bitwarden(fmt::format("{} of item {} is not text", key, item)));
  return view(*value);
}

// An absent or null list reads as an empty one, so callers can loop over the result without a test
// of their own.
Result<const Json::array_t*> list_field(const Json& object, std::string_view key,
                                        std::size_t item) {
  const Json* value = member(object, key);
  if (absent(value)) return &kNoEntries;
  if (!value->is_array())
    return std::unexpected(not_bitwarden(fmt::format("{} of item {} is not a list", key, item)));
  return &value->get_ref<const Json::array_t&>();
}

// Inside a passkey a wrong kind is the passkey's problem, not the export's.
base::Result<std::string_view, std::string> passkey_text(const Json& object, std::string_view key) {
  // The error is a bare reason without an item number, because `bitwarden_login` puts it behind
  // the login's title in a problem line.
  const Json* value = member(object, key);
  if (absent(value)) return std::string_view();
  if (!value->is_string()) return std::unexpected(fmt::format("its {} is not text", key));
  return view(*value);
}

using IdNames = std::map<std::string_view, std::string_view, std::less<>>;

// Maps ids to names for the tags. A missing list, or a value that is no list, gives an empty map,
// and an entry without a text id and a text name is skipped; only an entry that is not an object
// is an error. Keys and names are views into `top`.
Result<IdNames> id_name_map(const Json& top, std::string_view key) {
  IdNames names;
  const Json* list = member(top, key);
  if (list == nullptr || !list->is_array()) return names;
  for (const auto& entry : *list) {
    if (!entry.is_object())
      return std::unexpected(not_bitwarden(fmt::format("an entry of {} is not an object", key)));
    const Json* id = member(entry, "id");
    const Json* name = member(entry, "name");
    if (id == nullptr || !id->is_string() || name == nullptr || !name->is_string()) continue;
    // Of two entries with the same id, the later name wins.
    names.insert_or_assign(view(*id), view(*name));
  }
  return names;
}

// A type is a whole number of at least zero; the reader gives "-0" as a signed zero.
std::optional<std::uint64_t> item_type(const Json* type) {
  // The reader stores whole numbers without a minus sign as unsigned, so 1 passes here while -5,
  // 1.0 and "1" give nothing, which `read_bitwarden` reports as an item without a type.
  if (type == nullptr) return std::nullopt;
  if (type->is_number_unsigned()) return type->get<std::uint64_t>();
  if (type->is_number_integer() && type->get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

// What a custom field's value reads as in the notes.
base::SecretString field_text(const Json& value) {
  // Strings are taken as they are, since `dump` would add quotes and escapes.
  if (value.is_string()) return base::SecretString(view(value));
  if (value.is_boolean()) return base::SecretString(value.get<bool>() ? "true" : "false");
  // Numbers, lists and objects become compact JSON, such as 42 or [1,2]. `dump` recurses into
  // nested values, which is why the depth limit in `shape_problem` matters here.
  const JsonString dumped = value.dump();
  return base::SecretString(dumped);
}

// Checks run in order and the first that fails gives the reason the user reads. No error from here
// ends the import: the caller turns it into a problem line and keeps the login.
base::Result<vault::Passkey, std::string> bitwarden_passkey(const Json& entry) {
  if (!entry.is_object()) return std::unexpected(std::string("it is not an object"));
  TOVARN_TRY(algorithm, passkey_text(entry, "keyAlgorithm"));
  TOVARN_TRY(curve, passkey_text(entry, "keyCurve"));
  if (algorithm != "ECDSA" || curve != "P-256")
    return std::unexpected(fmt::format(
        "its key is \"{} {}\"; tovarn pass takes ECDSA P-256 keys only", algorithm, curve));
  TOVARN_TRY(key_text, passkey_text(entry, "keyValue"));
  auto key = decode_base64(key_text);
  if (!key) return std::unexpected(std::string("its key is not base64"));
  // Loading is only a test that the key is usable; the decoded bytes themselves are what gets
  // stored.
  if (auto loaded = passkey::key::load_key(*key); !loaded)
    return std::unexpected(
        fmt::format("its key does not load: {}", base::error_chain(loaded.error())));
  TOVARN_TRY(id_text, passkey_text(entry, "credentialId"));
  auto credential_id = decode_credential_id(id_text);
  if (!credential_id) return std::unexpected(std::string("its credential id is unreadable"));
  TOVARN_TRY(rp_id, passkey_text(entry, "rpId"));
  if (rp_id.empty()) return std::unexpected(std::string("it names no site"));
  TOVARN_TRY(handle_text, passkey_text(entry, "userHandle"));
  auto user_handle = decode_base64(handle_text);
  if (!user_handle) return std::unexpected(std::string("its user handle is not base64"));
  TOVARN_TRY(rp_name, passkey_text(entry, "rpName"));
  TOVARN_TRY(user_name, passkey_text(entry, "userName"));
  TOVARN_TRY(display_name, passkey_text(entry, "userDisplayName"));
  // A date that is missing or does not parse is stored as 0 and does not cost the passkey, but a
  // `creationDate` that is not text does.
  TOVARN_TRY(created, passkey_text(entry, "creationDate"));
  return vault::Passkey{
      .credential_id = std::move(*credential_id),
      .rp_id = std::string(rp_id),
      .rp_name = base::SecretString(rp_name),
      .user_handle = std::move(*user_handle),
      .user_name = base::SecretString(user_name),
      .display_name = base::SecretString(display_name),
      .private_key = std::move(*key),
      .created = parse_utc_time(created).value_or(0),
  };
}

// Counts in `import` move forward while the item is still being read, so after an error they no
// longer add up. That does no harm as long as the caller drops the whole import on an error, as
// `read_bitwarden` does.
Result<vault::Login> bitwarden_login(std::size_t item_number, const Json& item,
                                     const IdNames& folders, const IdNames& collections,
                                     Import& import) {
  const std::size_t n = item_number;
  const Json* login = member(item, "login");
  if (login == nullptr || !login->is_object())
    return std::unexpected(not_bitwarden(fmt::format("login item {} has no login data", n)));

  std::vector<base::SecretString> websites;
  TOVARN_TRY(uris, list_field(*login, "uris", n));
  for (const auto& uri : *uris) {
    if (!uri.is_object())
      return std::unexpected(not_bitwarden(fmt::format("a URI of item {} is not an object", n)));
    TOVARN_TRY(website, text_field(uri, "uri", n));
    // Leaving out empty URIs makes the first non-empty one the first website, which is the one
    // used to find duplicates.
    if (!website.empty()) websites.emplace_back(website);
  }

  std::vector<base::SecretString> tags;
  // The folder's tag comes before those of the collections. An id that has no name in the map
  // gives no tag and no error.
  if (const Json* folder = member(item, "folderId"); folder != nullptr && folder->is_string()) {
    if (auto found = folders.find(view(*folder)); found != folders.end())
      tags.emplace_back(found->second);
  }
  TOVARN_TRY(collection_ids, list_field(item, "collectionIds", n));
  for (const auto& id : *collection_ids) {
    if (!id.is_string()) continue;
    if (auto found = collections.find(view(id)); found != collections.end())
      tags.emplace_back(found->second);
  }

  std::vector<ImportedField> fields;
  TOVARN_TRY(totp_text, text_field(*login, "totp", n));
  // This must run before the fields are counted: a refused key is appended to `fields`, so it
  // lands in the notes ahead of the custom fields and is included in `fields_to_notes`.
  base::SecretString totp = take_totp(totp_text, fields, import);

  TOVARN_TRY(custom_fields, list_field(item, "fields", n));
  for (const auto& field : *custom_fields) {
    if (!field.is_object())
      return std::unexpected(not_bitwarden(fmt::format("a field of item {} is not an object", n)));
    // Type 3 is a field linked to another of the item, with no value of its own.
    if (const Json* type = member(field, "type");
        type != nullptr && type->is_number() && type->get<double>() == 3.0)
      continue;
    const Json* value = member(field, "value");
    // A field without a value is dropped before its name is looked at, so a name of the wrong kind
    // matters only on a field that is kept.
    if (absent(value)) continue;
    TOVARN_TRY(name, text_field(field, "name", n));
    fields.push_back(
        ImportedField{base::SecretString(name.empty() ? "Field" : name), field_text(*value)});
  }
  import.fields_to_notes += fields.size();

  // Read before the passkeys because each problem line starts with the title.
  TOVARN_TRY(title, text_field(item, "name", n));

  std::vector<vault::Passkey> passkeys;
  TOVARN_TRY(credentials, list_field(*login, "fido2Credentials", n));
  for (const auto& credential : *credentials) {
    // The result is tested by hand instead of with `TOVARN_TRY`, because a refused passkey must
    // not end the import. A `fido2Credentials` that is not a list still does.
    auto passkey = bitwarden_passkey(credential);
    if (passkey) {
      passkeys.push_back(std::move(*passkey));
      continue;
    }
    // The count and the list of problem lines have to grow together, one line for each refused
    // passkey.
    ++import.passkeys_left_out;
    base::SecretString line(title.empty() ? std::string_view("A login") : title);
    line.append(": ");
    line.append(passkey.error());
    import.passkey_problems.push_back(std::move(line));
  }
  import.passkeys += passkeys.size();

  TOVARN_TRY(username, text_field(*login, "username", n));
  TOVARN_TRY(password, text_field(*login, "password", n));
  TOVARN_TRY(notes, text_field(item, "notes", n));

  vault::Login out;
  out.title = base::SecretString(title);
  out.username = base::SecretString(username);
  out.password = base::SecretString(password);
  out.notes = notes_with_fields(notes, fields);
  out.websites = std::move(websites);
  out.tags = std::move(tags);
  out.totp = std::move(totp);
  out.passkeys = std::move(passkeys);
  return out;
}

// Counts a left-out item of any kind but a login.
void count_kind(std::uint64_t type, Import& import) {
  // Type 1 is handled by the caller and does not get here; 0 and anything above 5 count as
  // unknown.
  switch (type) {
    case 2:
      ++import.secure_notes;
      break;
    case 3:
      ++import.cards;
      break;
    case 4:
      ++import.identities;
      break;
    case 5:
      ++import.ssh_keys;
      break;
    default:
      ++import.unknown_kind;
      break;
  }
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// A run of ASCII digits read as a number; nothing when empty, another character or too large.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 gives exactly the largest 64-bit value and passes, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; a day past the month's
// end carries into the next month.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: January of year 0 becomes year -1, which is era -1 and
  // year 399 of that era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The text up to `separator`, taken off the front of `rest`.
std::optional<std::string_view> take_until(std::string_view& rest, char separator) {
  // The separator is dropped along with the part. Without one, `rest` stays as it was and nothing
  // is returned.
  const std::size_t at = rest.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view part = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return part;
}

}  // namespace

std::optional<base::SecretBytes> decode_base64(std::string_view text) {
  // Works on a wiping copy, because the text may be a private key. Both alphabets end up as the
  // URL one, so "a+/b" is decoded as "a-_b" and a single decoder is enough.
  base::SecretString url(text);
  std::replace(url.data(), url.data() + url.size(), '+', '-');
  std::replace(url.data(), url.data() + url.size(), '/', '_');
  return passkey::webauthn::decode_base64url(url.view());
}

std::optional<wire::Bytes> decode_credential_id(std::string_view text) {
  if (text.size() >= 4 && text.starts_with("b64.")) {
    auto bytes = decode_base64(text.substr(4));
    if (!bytes || bytes->empty()) return std::nullopt;
    return wire::Bytes(bytes->begin(), bytes->end());
  }
  // A hyphen is what marks a GUID here: 32 hexadecimal digits without one are refused.
  if (text.find('-') == std::string_view::npos) return std::nullopt;
  std::array<char, 32> digits{};
  std::size_t count = 0;
  for (const char c : text) {
    // Where the hyphens stand is not checked. Stopping at 32 digits keeps `count` inside the
    // array, and whatever follows is ignored.
    if (c == '-') continue;
    digits[count++] = c;
    if (count == digits.size()) break;
  }
  if (count < digits.size()) return std::nullopt;
  wire::Bytes bytes;
  bytes.reserve(16);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = hex_digit(digits[i]);
    const auto low = hex_digit(digits[i + 1]);
    if (!high || !low) return std::nullopt;
    // Two digits make one byte, in the order of the text: "4f" gives 4 * 16 + 15 = 79.
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

std::optional<std::uint64_t> parse_utc_time(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  std::string_view rest = text.substr(0, text.size() - 1);
  std::string_view fraction;
  // The fraction is cut off first, so that what remains after the last ":" is the seconds alone. A
  // second dot stays in the fraction and fails the digit test below.
  if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    fraction = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  const auto year_text = take_until(rest, '-');
  const auto month_text = take_until(rest, '-');
  const auto day_text = take_until(rest, 'T');
  const auto hour_text = take_until(rest, ':');
  const auto minute_text = take_until(rest, ':');
  if (!year_text || !month_text || !day_text || !hour_text || !minute_text) return std::nullopt;
  const auto year = decimal(*year_text);
  const auto month = decimal(*month_text);
  const auto day = decimal(*day_text);
  const auto hour = decimal(*hour_text);
  const auto minute = decimal(*minute_text);
  const auto second = decimal(rest);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A stored time is unsigned and the day arithmetic must not overflow: dates before 1970 and
  // years past 9999 read as no date at all.
  if (*year > 9999) return std::nullopt;
  // Second 60 is let through for leap seconds and simply runs on into the next minute. Day 31
  // passes in every month, so 2023-02-31 becomes 3 March.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour >= 24 || *minute >= 60 ||
      *second >= 61)
    return std::nullopt;
  std::uint64_t millis = 0;
  // Takes exactly three digits, filling up with zeros and dropping the rest: ".5" is 500 and
  // ".1239" is 123.
  for (std::size_t i = 0; i < 3; ++i) {
    millis =
        millis * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }
  const std::int64_t days =
      days_from_civil(static_cast<std::int64_t>(*year), static_cast<std::int64_t>(*month),
                      static_cast<std::int64_t>(*day));
  // Summed as signed numbers, since `days` is negative before 1970. 1970-01-02T00:00:01.5Z gives
  // 86400000 + 1500 = 86401500.
  const std::int64_t ms =
      days * 86'400'000 +
      static_cast<std::int64_t>((*hour * 3600 + *minute * 60 + *second) * 1000 + millis);
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

Result<Import> read_bitwarden(std::string_view text) {
  // Has to come before the parse, because the tree is only fit for recursive work such as `dump`
  // once its depth is bounded.
  if (auto problem = shape_problem(text)) return std::unexpected(ImportError::Json{*problem});
  Json top;
  DomReader reader(top);
  // Strict parsing also refuses anything but white space after the JSON value.
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &reader,
                       nlohmann::detail::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return std::unexpected(ImportError::Json{reader.message()});

  if (!top.is_object()) return std::unexpected(not_bitwarden("the file is not a JSON object"));
  // Tested before the items, so that an encrypted export is named as such and not reported for a
  // missing list. Only the boolean true counts.
  if (const Json* encrypted = member(top, "encrypted");
      encrypted != nullptr && encrypted->is_boolean() && encrypted->get<bool>())
    return std::unexpected(ImportError::Encrypted{});
  const Json* items = member(top, "items");
  if (items == nullptr || !items->is_array())
    return std::unexpected(not_bitwarden("there is no list of items"));
  // Both maps must be complete before the first login, which looks up its tags in them.
  TOVARN_TRY(folders, id_name_map(top, "folders"));
  TOVARN_TRY(collections, id_name_map(top, "collections"));

  Import import;
  // Numbers the items for error texts, starting at 0 and counting the left-out ones too, so it
  // matches the position in the export's list.
  std::size_t n = 0;
  for (const auto& item : *items) {
    if (!item.is_object())
      return std::unexpected(not_bitwarden(fmt::format("item {} is not an object", n)));
    // The trash test comes before the type, so a deleted item with a broken type or broken login
    // data is counted and cannot end the import.
    if (!absent(member(item, "deletedDate"))) {
      ++import.in_trash;
    } else if (const auto type = item_type(member(item, "type")); !type) {
      return std::unexpected(not_bitwarden(fmt::format("item {} has no type", n)));
    } else if (*type == 1) {
      // An error here returns at once, and the logins read so far go with it.
      TOVARN_TRY(login, bitwarden_login(n, item, folders, collections, import));
      import.logins.push_back(std::move(login));
    } else {
      count_kind(*type, import);
    }
    ++n;
  }
  return import;
}

}  // namespace tovarn::import
