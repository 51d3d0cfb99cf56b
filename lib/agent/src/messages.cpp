/*
 * Turns requests and responses into JSON objects and back, driven by one table of fields per type.
 * A message is an object whose "type" member names the case, and the other members are that case's
 * fields. decode() walks the whole text first and keeps the members as raw values; the case's
 * reader runs over them afterwards, so "type" may stand anywhere. encode() uses the same tables in
 * the other direction and writes "type" first. Names are tied to variant alternatives and enum
 * values by position, so these have to change together.
 */
#include "tovarn/agent/messages.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "json.hpp"

namespace tovarn::agent {

std::string to_string(const MessageError& e) {
  // A Malformed fault has a place because the text was still being walked; a BadField arises after
  // the walk and has its text alone.
  if (const auto* m = e.get_if<MessageError::Malformed>())
    return fmt::format("{} at line {} column {}", m->text, m->line, m->column);
  return std::get<MessageError::BadField>(e.kind).text;
}

std::optional<base::Cause> cause(const MessageError&) {
  return std::nullopt;
}

namespace protocol {
namespace {

using json::Kind;
using json::Value;

// A field fault's text.
using Got = base::Result<void, std::string>;

// Position links a tag to its alternative in Request::Kind: "lock" is entry 7, so it selects the
// reader of alternative 7, and a request whose index() is 7 is written as "lock".
constexpr std::array<std::string_view, 14> kRequestTags = {
    "hello", "pair", "logins",         "fill",        "save",           "keys",     "vaults",
    "lock",  "show", "passkey-create", "passkey-get", "passkey-cancel", "passkeys", "passkey-use"};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(kRequestTags.size() == std::variant_size_v<Request::Kind>);

// Paired by position with Response::Kind in the same way. The fault for an unknown tag lists these
// names in this order.
constexpr std::array<std::string_view, 21> kResponseTags = {"hello",
                                                            "paired",
                                                            "refused",
                                                            "logins",
                                                            "fill",
                                                            "asked",
                                                            "known",
                                                            "locked",
                                                            "unpaired",
                                                            "not-found",
                                                            "not-running",
                                                            "keys",
                                                            "vaults",
                                                            "shown",
                                                            "error",
                                                            "passkey-created",
                                                            "passkey-asserted",
                                                            "passkey-declined",
                                                            "passkey-failed",
                                                            "passkeys",
                                                            "cancelled"};
static_assert(kResponseTags.size() == std::variant_size_v<Response::Kind>);

// In this table and the next, entry i names the enumerator with value i: read() casts the index to
// the enum and put() casts it back. A new enumerator needs its name at the matching place.
constexpr std::array<std::string_view, 2> kShowPages = {"home", "device"};
constexpr std::array<std::string_view, 3> kHelloStates = {"unpaired", "locked", "unlocked"};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// For a value of the wrong kind, or a number not written as a whole one: "invalid type: string
// "x", expected u64".
std::unexpected<std::string> invalid_type(const Value& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", json::describe(v), expected));
}
// For the right kind with an unusable value, such as a number out of range: "invalid value:
// integer `-1`, expected u64".
std::unexpected<std::string> invalid_value(const Value& v, std::string_view expected) {
  return std::unexpected(
      fmt::format("invalid value: {}, expected {}", json::describe(v), expected));
}

// ---- fields ----

// One field of a record or variant: its member name, whether it must be there, how its value
// is read, and how it is written. `omit`: left out when none, empty or the default; else an
// absent optional is written as null.
template <class T>
struct Field {
  std::string_view name;
  bool required;
  bool omit;
  // Plain function pointers keep the field tables constexpr. The lambdas that field() puts here
  // capture nothing, so they convert.
  Got (*read)(const Value&, T&);
  void (*write)(json::Writer&, std::string_view, bool, const T&);
};

constexpr bool kRequired = true;
constexpr bool kOptional = false;  // optional or defaulted: absence is not a fault
constexpr bool kOmit = true;

// Reading one value into a field of each type. Records and enums are declared here so the
// templates below see them.
Got read(const Value& v, std::string& out);
Got read(const Value& v, base::SecretString& out);
Got read(const Value& v, std::uint64_t& out);
Got read(const Value& v, std::uint32_t& out);
Got read(const Value& v, std::int64_t& out);
Got read(const Value& v, ShowPage& out);
Got read(const Value& v, HelloState& out);
Got read(const Value& v, CreateOptions& out);
Got read(const Value& v, GetOptions& out);
Got read(const Value& v, Match& out);
Got read(const Value& v, PasskeyMatch& out);
Got read(const Value& v, VaultKeys& out);
Got read(const Value& v, CreatedCredential& out);
Got read(const Value& v, AssertedCredential& out);

template <class X>
Got read(const Value& v, std::optional<X>& out) {
  // null means none, just as an absent member does. A field that is not an optional has no such
  // reading, so null there is a type fault.
  if (v.kind == Kind::Null) {
    out.reset();
    return {};
  }
  return read(v, out.emplace());
}

template <class X>
Got read(const Value& v, std::vector<X>& out) {
  if (v.kind != Kind::Array) return invalid_type(v, "a sequence");
  // Each element is read in place at the end of the list. The first bad one ends the reading with
  // its fault, which does not name the index.
  for (const Value& e : json::elements(v)) TOVARN_TRY_VOID(read(e, out.emplace_back()));
  return {};
}

void put(json::Writer& w, const std::string& s) {
  w.string(s);
}
void put(json::Writer& w, const base::SecretString& s) {
  w.string(s.view());
}
void put(json::Writer& w, std::uint64_t n) {
  w.integer(n);
}
void put(json::Writer& w, std::uint32_t n) {
  // Widened by hand, since a 32-bit number converts equally well to both overloads of integer()
  // and the call would be ambiguous.
  w.integer(std::uint64_t{n});
}
void put(json::Writer& w, std::int64_t n) {
  w.integer(n);
}
void put(json::Writer& w, ShowPage p) {
  w.string(kShowPages[static_cast<std::size_t>(p)]);
}
void put(json::Writer& w, HelloState s) {
  w.string(kHelloStates[static_cast<std::size_t>(s)]);
}
// Declared ahead of the list writer below, which calls it for lists of records, and defined after
// the field tables it needs. Strings and vectors are not aggregates, so they never match it.
template <class R>
requires std::is_class_v<R> && std::is_aggregate_v<R>
void put(json::Writer& w, const R& record);

template <class X>
void put(json::Writer& w, const std::vector<X>& list) {
  w.open_array();
  for (const X& x : list) {
    // Puts the comma between elements; an empty list comes out as [].
    w.element();
    put(w, x);
  }
  w.close_array();
}

template <class X>
bool is_empty(const X& x) {
  // An optional is judged by whether it holds something, not by what it holds: one that holds ""
  // is not empty and is written as "". Strings and lists follow, and what remains, such as a
  // number or an enum, counts as empty when it equals its zero value.
  if constexpr (requires { x.has_value(); })
    return !x.has_value();
  else if constexpr (requires { x.empty(); })
    return x.empty();
  else
    return x == X{};
}

template <class X>
void put_field(json::Writer& w, std::string_view name, bool omit, const X& x) {
  // Returns before the name is written, so an omitted field leaves no comma behind either.
  if (omit && is_empty(x)) return;
  w.name(name);
  // Optionals are unwrapped here, so put() needs no overload for them. Reading null back gives
  // none again.
  if constexpr (requires { x.has_value(); }) {
    if (x)
      put(w, *x);
    else
      w.raw("null");
  } else {
    put(w, x);
  }
}

template <class M>
struct MemberOf;
// Takes a pointer to member apart to get at its class, so field() can be given &T::url alone and
// still know that it builds a Field<T>.
template <class C, class F>
struct MemberOf<F C::*> {
  using Class = C;
};

// The member pointer is a template argument and not a parameter, so the two lambdas can use it
// without capturing it. The overloads of read() and put_field() are then chosen by the member's
// own type.
template <auto M>
constexpr auto field(std::string_view name, bool required, bool omit = false) {
  using C = typename MemberOf<decltype(M)>::Class;
  return Field<C>{
      name, required, omit, [](const Value& v, C& c) -> Got { return read(v, c.*M); },
      [](json::Writer& w, std::string_view n, bool o, const C& c) { put_field(w, n, o, c.*M); }};
}

// ---- each record's and variant's fields, in declaration order ----

template <class T>
requires std::is_empty_v<T>
constexpr std::array<Field<T>, 0> fields_of(std::type_identity<T>) {
  // A case without data is written as its tag alone, and members sent along with it are skipped as
  // unknown. A type that does hold data does not match this template, so forgetting its table is a
  // compile error.
  return {};
}

// The argument carries no data and only selects the overload. Fields with kOptional but no kOmit,
// such as algorithms and exclude here, may be absent when read yet are written even when empty;
// rp_id and timeout are left out instead.
constexpr auto fields_of(std::type_identity<CreateOptions>) {
  using T = CreateOptions;
  return std::array{field<&T::challenge>("challenge", kRequired),
                    field<&T::rp_id>("rp_id", kOptional, kOmit),
                    field<&T::rp_name>("rp_name", kRequired),
                    field<&T::user_id>("user_id", kRequired),
                    field<&T::user_name>("user_name", kRequired),
                    field<&T::display_name>("display_name", kOptional),
                    field<&T::algorithms>("algorithms", kOptional),
                    field<&T::exclude>("exclude", kOptional),
                    field<&T::timeout>("timeout", kOptional, kOmit)};
}
// Follows the same split: allow is written even when empty, while rp_id and timeout are then left
// out.
constexpr auto fields_of(std::type_identity<GetOptions>) {
  using T = GetOptions;
  return std::array{
      field<&T::challenge>("challenge", kRequired), field<&T::rp_id>("rp_id", kOptional, kOmit),
      field<&T::allow>("allow", kOptional), field<&T::timeout>("timeout", kOptional, kOmit)};
}

constexpr auto fields_of(std::type_identity<requests::Hello>) {
  // Written as null when there is none: the extension tells "not paired" by it.
  return std::array{field<&requests::Hello::token>("token", kOptional)};
}
// Both must be there, in any order; the order of the table matters for writing and for which
// missing field is named first.
constexpr auto fields_of(std::type_identity<requests::Pair>) {
  using T = requests::Pair;
  return std::array{field<&T::token>("token", kRequired), field<&T::browser>("browser", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::Logins>) {
  using T = requests::Logins;
  return std::array{field<&T::token>("token", kRequired), field<&T::url>("url", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::Fill>) {
  using T = requests::Fill;
  return std::array{field<&T::token>("token", kRequired), field<&T::url>("url", kRequired),
                    field<&T::id>("id", kRequired)};
}
// All four are required, but presence is all that is asked: an empty string passes for any of them
// that is text.
constexpr auto fields_of(std::type_identity<requests::Save>) {
  using T = requests::Save;
  return std::array{field<&T::token>("token", kRequired), field<&T::url>("url", kRequired),
                    field<&T::username>("username", kRequired),
                    field<&T::password>("password", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::Keys>) {
  return std::array{field<&requests::Keys::token>("token", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::Vaults>) {
  return std::array{field<&requests::Vaults::token>("token", kRequired)};
}
// With no kOmit and kRequired set, `{"type":"lock"}` alone is refused with "missing field
// `token`".
constexpr auto fields_of(std::type_identity<requests::Lock>) {
  return std::array{field<&requests::Lock::token>("token", kRequired)};
}
// The one request with data that has no token field. An empty page is left out, which gives
// `{"type":"show"}`.
constexpr auto fields_of(std::type_identity<requests::Show>) {
  return std::array{field<&requests::Show::page>("page", kOptional, kOmit)};
}
// The options are a record of their own, read through their own table. A fault inside passes up
// unchanged, so a missing challenge is reported as "missing field `challenge`" without mention of
// options.
constexpr auto fields_of(std::type_identity<requests::PasskeyCreate>) {
  using T = requests::PasskeyCreate;
  return std::array{field<&T::token>("token", kRequired), field<&T::request>("request", kRequired),
                    field<&T::origin>("origin", kRequired),
                    field<&T::top_origin>("top_origin", kOptional, kOmit),
                    field<&T::options>("options", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::PasskeyGet>) {
  using T = requests::PasskeyGet;
  return std::array{field<&T::token>("token", kRequired), field<&T::request>("request", kRequired),
                    field<&T::origin>("origin", kRequired),
                    field<&T::top_origin>("top_origin", kOptional, kOmit),
                    field<&T::options>("options", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::PasskeyCancel>) {
  using T = requests::PasskeyCancel;
  return std::array{field<&T::token>("token", kRequired), field<&T::request>("request", kRequired)};
}
constexpr auto fields_of(std::type_identity<requests::Passkeys>) {
  using T = requests::Passkeys;
  return std::array{field<&T::token>("token", kRequired), field<&T::origin>("origin", kRequired),
                    field<&T::rp_id>("rp_id", kOptional, kOmit)};
}
// Carries an id where PasskeyGet carries a request.
constexpr auto fields_of(std::type_identity<requests::PasskeyUse>) {
  using T = requests::PasskeyUse;
  return std::array{field<&T::token>("token", kRequired), field<&T::origin>("origin", kRequired),
                    field<&T::top_origin>("top_origin", kOptional, kOmit),
                    field<&T::options>("options", kRequired), field<&T::id>("id", kRequired)};
}

constexpr auto fields_of(std::type_identity<Match>) {
  return std::array{field<&Match::id>("id", kRequired), field<&Match::title>("title", kRequired),
                    field<&Match::username>("username", kRequired),
                    field<&Match::server>("server", kOptional, kOmit)};
}
// id and user_name are written even when empty; the other two then vanish from the object, and a
// reader leaves them at their defaults.
constexpr auto fields_of(std::type_identity<PasskeyMatch>) {
  using T = PasskeyMatch;
  return std::array{field<&T::id>("id", kRequired), field<&T::user_name>("user_name", kRequired),
                    field<&T::display_name>("display_name", kOptional, kOmit),
                    field<&T::server>("server", kOptional, kOmit)};
}
// An entry can be as short as server and name. The other three are left out one by one, so a
// reader cannot count on them coming together.
constexpr auto fields_of(std::type_identity<VaultKeys>) {
  using T = VaultKeys;
  return std::array{field<&T::server>("server", kRequired), field<&T::name>("name", kRequired),
                    field<&T::generation>("generation", kOptional, kOmit),
                    field<&T::keyring>("keyring", kOptional, kOmit),
                    field<&T::shared>("shared", kOptional, kOmit)};
}
// All five are required and written without omission, so a credential lacking one is refused as a
// whole.
constexpr auto fields_of(std::type_identity<CreatedCredential>) {
  using T = CreatedCredential;
  return std::array{field<&T::id>("id", kRequired),
                    field<&T::client_data_json>("client_data_json", kRequired),
                    field<&T::attestation_object>("attestation_object", kRequired),
                    field<&T::authenticator_data>("authenticator_data", kRequired),
                    field<&T::public_key>("public_key", kRequired)};
}
constexpr auto fields_of(std::type_identity<AssertedCredential>) {
  using T = AssertedCredential;
  return std::array{field<&T::id>("id", kRequired),
                    field<&T::client_data_json>("client_data_json", kRequired),
                    field<&T::authenticator_data>("authenticator_data", kRequired),
                    field<&T::signature>("signature", kRequired),
                    field<&T::user_handle>("user_handle", kRequired)};
}

constexpr auto fields_of(std::type_identity<responses::Hello>) {
  return std::array{field<&responses::Hello::state>("state", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::Logins>) {
  return std::array{field<&responses::Logins::logins>("logins", kRequired)};
}
// Without a totp the member is left out, not written as null; a reader takes both to mean none if
// the field is an optional.
constexpr auto fields_of(std::type_identity<responses::Fill>) {
  using T = responses::Fill;
  return std::array{field<&T::username>("username", kRequired),
                    field<&T::password>("password", kRequired),
                    field<&T::totp>("totp", kOptional, kOmit)};
}
constexpr auto fields_of(std::type_identity<responses::Keys>) {
  using T = responses::Keys;
  return std::array{field<&T::generation>("generation", kRequired),
                    field<&T::keyring>("keyring", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::Vaults>) {
  return std::array{field<&responses::Vaults::vaults>("vaults", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::Error>) {
  return std::array{field<&responses::Error::message>("message", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::PasskeyCreated>) {
  return std::array{field<&responses::PasskeyCreated::credential>("credential", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::PasskeyAsserted>) {
  return std::array{field<&responses::PasskeyAsserted::credential>("credential", kRequired)};
}
// name and message are both written even when empty, since the reading side requires both.
constexpr auto fields_of(std::type_identity<responses::PasskeyFailed>) {
  using T = responses::PasskeyFailed;
  return std::array{field<&T::name>("name", kRequired), field<&T::message>("message", kRequired)};
}
constexpr auto fields_of(std::type_identity<responses::Passkeys>) {
  return std::array{field<&responses::Passkeys::passkeys>("passkeys", kRequired)};
}

// ---- reading ----

// Members in their order: a field named twice is refused, one that is no field is skipped, and
// after the last the first missing required field is named.
template <class T>
Got read_fields(std::span<const json::Member> members, T& out) {
  // Built at compile time, once for each T, so a message costs no set-up of tables.
  static constexpr auto fields = fields_of(std::type_identity<T>{});
  // One mark per table entry, which serves both the duplicate check and the search for missing
  // fields.
  std::array<bool, fields.size()> seen{};
  for (const json::Member& m : members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key) continue;
      // Keeps each field to one read. That matters beyond strictness: strings and lists are
      // appended to, so a second read would join its value to the first.
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", m.key));
      seen[i] = true;
      // The first bad value ends the reading, so it is reported even if a required field is
      // missing as well.
      TOVARN_TRY_VOID(fields[i].read(m.value, out));
      break;
    }
  }
  // Runs in table order: when token and url are both missing, token is named if it stands first.
  // An absent optional field keeps the value `out` came with.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
  return {};
}

template <class T>
Got read_record(const Value& v, T& out, std::string_view expected) {
  // `expected` is wording for the fault alone: 5 in place of a CreateOptions gives "invalid type:
  // integer `5`, expected struct CreateOptions".
  if (v.kind != Kind::Object) return invalid_type(v, expected);
  return read_fields(json::members(v), out);
}

Got read(const Value& v, std::string& out) {
  if (v.kind != Kind::String) return invalid_type(v, "a string");
  // Appends, so `out` has to be empty on entry. Here it is: cases start out value-initialised,
  // list elements are new, and each field is read at most once.
  json::decode(v, out);
  return {};
}
Got read(const Value& v, base::SecretString& out) {
  if (v.kind != Kind::String) return invalid_type(v, "a string");
  // Decodes straight into the secret's own storage, with no plain std::string in between.
  json::decode(v, out);
  return {};
}
Got read(const Value& v, std::uint64_t& out) {
  if (v.kind != Kind::Number) return invalid_type(v, "u64");
  // Three outcomes: 5 fits; -1 and 18446744073709551616 are invalid values; 1.5 and 1e3 are not
  // written as whole numbers and are invalid types, reported after the switch.
  switch (json::to_u64(v, out)) {
    case json::Whole::Fits:
      return {};
    case json::Whole::TooLarge:
      return invalid_value(v, "u64");
    case json::Whole::NotWhole:
      break;
  }
  return invalid_type(v, "u64");
}
Got read(const Value& v, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (v.kind != Kind::Number) return invalid_type(v, "u32");
  switch (json::to_u64(v, n)) {
    case json::Whole::Fits:
      // Read as 64 bits first and then held against the narrower range, so 4294967296 is reported
      // as an invalid value instead of wrapping to 0.
      if (n > std::numeric_limits<std::uint32_t>::max()) return invalid_value(v, "u32");
      out = static_cast<std::uint32_t>(n);
      return {};
    case json::Whole::TooLarge:
      return invalid_value(v, "u32");
    case json::Whole::NotWhole:
      break;
  }
  return invalid_type(v, "u32");
}
Got read(const Value& v, std::int64_t& out) {
  if (v.kind != Kind::Number) return invalid_type(v, "i64");
  // Negative numbers are accepted here, unlike in the unsigned readers above.
  switch (json::to_i64(v, out)) {
    case json::Whole::Fits:
      return {};
    case json::Whole::TooLarge:
      return invalid_value(v, "i64");
    case json::Whole::NotWhole:
      break;
  }
  return invalid_type(v, "i64");
}

// An enum without data: its name as a string, or an object whose one member is the name and
// holds null or nothing.
Got read_unit_enum(const Value& v, std::span<const std::string_view> names, std::size_t& out) {
  // Sets `out` to the name's index only on a match, and otherwise lists the names that are known.
  auto find = [&](std::string_view name) -> Got {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = i;
        return {};
      }
    }
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
  };
  if (v.kind == Kind::String) {
    std::string name;
    json::decode(v, name);
    return find(name);
  }
  if (v.kind != Kind::Object) return invalid_type(v, "string or map");
  auto members = json::members(v);
  // Members are counted with duplicates, so an object that gives the same name twice is refused
  // here as well as an empty one.
  if (members.size() != 1) return invalid_value(v, "map with a single key");
  // The name is judged before the value inside, so an unknown name is reported whatever it holds.
  TOVARN_TRY_VOID(find(members[0].key));
  const Value& inner = members[0].value;
  // Both {"home":null} and {"home":{}} pass; {"home":1} is "invalid type: integer `1`, expected
  // unit variant".
  if (inner.kind == Kind::Null || (inner.kind == Kind::Object && json::members(inner).empty()))
    return {};
  return invalid_type(inner, "unit variant");
}

Got read(const Value& v, ShowPage& out) {
  std::size_t i = 0;
  TOVARN_TRY_VOID(read_unit_enum(v, kShowPages, i));
  // The cast is good because a successful read leaves `i` below the size of kShowPages, whose
  // entries stand in the enum's order. On a fault `out` is not touched.
  out = static_cast<ShowPage>(i);
  return {};
}
Got read(const Value& v, HelloState& out) {
  std::size_t i = 0;
  TOVARN_TRY_VOID(read_unit_enum(v, kHelloStates, i));
  out = static_cast<HelloState>(i);
  return {};
}
// This overload and those below tie a record type to its fault wording. They are what the optional
// and list templates reach when their element is a record.
Got read(const Value& v, CreateOptions& out) {
  return read_record(v, out, "struct CreateOptions");
}
Got read(const Value& v, GetOptions& out) {
  return read_record(v, out, "struct GetOptions");
}
Got read(const Value& v, Match& out) {
  return read_record(v, out, "struct Match");
}
Got read(const Value& v, PasskeyMatch& out) {
  return read_record(v, out, "struct PasskeyMatch");
}
Got read(const Value& v, VaultKeys& out) {
  return read_record(v, out, "struct VaultKeys");
}
Got read(const Value& v, CreatedCredential& out) {
  return read_record(v, out, "struct CreatedCredential");
}
Got read(const Value& v, AssertedCredential& out) {
  return read_record(v, out, "struct AssertedCredential");
}

template <class Message, class Case>
base::Result<Message, std::string> read_case(std::span<const json::Member> members) {
  // Value-initialised, so optional fields that are absent end up with their defaults. On a fault
  // the half-filled case is dropped and just the text goes back.
  Case out{};
  TOVARN_TRY_VOID(read_fields(members, out));
  return Message(std::move(out));
}

// Each case's reader, by its index in the variant.
template <class Message, std::size_t... I>
constexpr auto case_readers(std::index_sequence<I...>) {
  using Fn = base::Result<Message, std::string> (*)(std::span<const json::Member>);
  return std::array<Fn, sizeof...(I)>{
      &read_case<Message, std::variant_alternative_t<I, typename Message::Kind>>...};
}

template <class Message>
base::Result<Message, MessageError> decode(std::string_view bytes,
                                           std::span<const std::string_view> tags,
                                           std::string_view expected, std::size_t max_depth) {
  static constexpr auto readers = case_readers<Message>(
      std::make_index_sequence<std::variant_size_v<typename Message::Kind>>());
  // Gives the early returns below one short form: the reader's fault, place included, becomes a
  // MessageError.
  auto malformed = [](message_error::Malformed m) { return std::unexpected(MessageError(m)); };

  json::Reader r(bytes, max_depth);
  r.skip_space();
  if (r.at_end()) return malformed(r.fault("EOF while parsing a value"));
  if (r.peek() != '{') {
    // The value is still read to its end, so broken syntax is reported before the wrong kind:
    // "[1,2" is an unfinished list, while "[1,2]" is "invalid type: sequence" with the text in
    // `expected`.
    auto v = r.value(0);
    if (!v) return malformed(std::move(v).error());
    return malformed(
        r.fault(fmt::format("invalid type: {}, expected {}", json::describe(*v), expected)));
  }
  r.take();
  // Members met so far, kept raw because the tag may come last and their types are unknown until
  // then. Their values are views into `bytes`, which is why the fields are read before this
  // function returns.
  std::vector<json::Member> members;
  std::optional<std::size_t> tag;
  auto empty = r.empty_container('}');
  if (!empty) return malformed(std::move(empty).error());
  for (bool more = !*empty; more;) {
    auto key = r.key();
    if (!key) return malformed(std::move(key).error());
    // Checked as soon as the name is read, so the fault stands just after the second "type". Other
    // repeated names are left to read_fields, which knows which of them are fields.
    if (*key == "type" && tag) return malformed(r.fault("duplicate field `type`"));
    if (auto c = r.colon(); !c) return malformed(std::move(c).error());
    // Depth 1, as the message's own object is already open around the value.
    auto value = r.value(1);
    if (!value) return malformed(std::move(value).error());
    if (*key == "type") {
      if (value->kind != Kind::String)
        return malformed(r.fault(
            fmt::format("invalid type: {}, expected variant identifier", json::describe(*value))));
      std::string name;
      json::decode(*value, name);
      // The index found here is the whole result of the tag; from now on the name itself is not
      // needed.
      for (std::size_t i = 0; i < tags.size() && !tag; ++i)
        if (tags[i] == name) tag = i;
      // An unknown tag ends the walk at once, so faults further on in the text go unreported.
      if (!tag)
        return malformed(
            r.fault(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(tags))));
    } else {
      members.push_back({std::move(*key), *value});
    }
    auto next = r.next_entry('}');
    if (!next) return malformed(std::move(next).error());
    more = *next;
  }
  if (!tag) return malformed(r.fault("missing field `type`"));
  r.skip_space();
  if (!r.at_end()) {
    // Takes the first extra byte so that the fault points at it: in `{"type":"lock"} x` the x is
    // byte 17, hence column 17. This comes before the missing token is noticed, as fields are read
    // last.
    r.take();
    return malformed(r.fault("trailing characters"));
  }
  // By now the whole text is known to be well formed, so what can still fail is the fields: a
  // wrong type, a repeated name or a missing member. Such a fault becomes a BadField, without a
  // place.
  auto message = readers[*tag](members);
  if (!message) return std::unexpected(MessageError(message_error::BadField{message.error()}));
  return std::move(*message);
}

// ---- writing ----

template <class T>
void put_fields(json::Writer& w, const T& value) {
  static constexpr auto fields = fields_of(std::type_identity<T>{});
  // Goes in table order, so the same value gives the same bytes each time. Each entry decides for
  // itself whether to leave its field out.
  for (const auto& f : fields) f.write(w, f.name, f.omit, value);
}

template <class R>
requires std::is_class_v<R> && std::is_aggregate_v<R>
void put(json::Writer& w, const R& record) {
  // Braces come from here and the members from put_fields(), since a message's own object needs
  // "type" written between the two.
  w.open_object();
  put_fields(w, record);
  w.close_object();
}

template <class Message>
base::SecretBytes encode(const Message& message, std::span<const std::string_view> tags) {
  base::SecretBytes out;
  // A starting size that spares short messages some growth; it is not a limit.
  out.reserve(64);
  json::Writer w(out);
  w.open_object();
  w.name("type");
  // The counterpart of the search in decode(): the variant's index picks the tag.
  w.string(tags[message.kind.index()]);
  // The fields join the object that "type" opened, so the first of them gets its comma from
  // name(). A case without fields adds nothing and leaves, for example, `{"type":"locked"}`.
  std::visit([&](const auto& c) { put_fields(w, c); }, message.kind);
  w.close_object();
  return out;
}

// Views the same memory without a copy, so the bytes must outlive the view. Whether they are UTF-8
// is checked later by the reader, inside strings.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The quoted words show up only when the text is a well-formed value but not an object. The
// message's own braces count towards the depth limit, which leaves 127 levels for what is inside.
base::Result<Request, MessageError> decode_request(std::string_view bytes) {
  return decode<Request>(bytes, kRequestTags, "internally tagged enum Request", json::kMaxDepth);
}
// For payloads as they come from the socket; the result is the same as for text.
base::Result<Request, MessageError> decode_request(std::span<const std::uint8_t> bytes) {
  return decode_request(as_text(bytes));
}
// Works like decode_request, with the answers' own tags and a limit one level lower.
base::Result<Response, MessageError> decode_response(std::string_view bytes) {
  return decode<Response>(bytes, kResponseTags, "internally tagged enum Response",
                          json::kMaxAnswerDepth);
}
base::Result<Response, MessageError> decode_response(std::span<const std::uint8_t> bytes) {
  return decode_response(as_text(bytes));
}

// Gives the JSON alone, in zeroing bytes. The frame's length is not part of it, nor is the size
// held against a limit here.
base::SecretBytes encode_request(const Request& request) {
  return encode(request, kRequestTags);
}
// Takes its tags from the response table; the same case name, such as "hello", can stand in both
// tables with different fields.
base::SecretBytes encode_response(const Response& response) {
  return encode(response, kResponseTags);
}

}  // namespace protocol
}  // namespace tovarn::agent
