/*
 * Gives the toolkit's small value types their hashes, clock, texts, colours and built-in icons.
 * Keys and icons are hashed from their bytes as they are made, while paints look their colour up
 * in a theme at the moment of drawing. Shortcuts go both ways between text and chord through one
 * shared name table, so what is written for a named key can be read back. Several name lookups use
 * an enum's value as an array index and so depend on the order of the enumerators.
 */
#include <time.h>

#include <fmt/format.h>
#include <array>
#include <cctype>

#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a: each byte is xored in before the multiplication. Reading bytes as unsigned char keeps
// those from 0x80 up from being sign-extended into the high bits. Empty input returns `h`
// unchanged.
std::uint64_t fnv(std::string_view bytes, std::uint64_t h = kFnvOffset) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// Folds `v` into `h` so that the order of the calls counts: mixing in 2 and then 7 gives a
// different result from 7 and then 2.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

// ---- keys

Key::Key(std::string_view text) : parts_(text), hash_(fnv(text)), form_(Form::Text) {}

// The NUL between the parts keeps "ab" + "c" apart from "a" + "bc", which would otherwise join to
// the same bytes. The 1 mixed in marks the named form, as the 2 in the numbered constructor marks
// that one.
Key::Key(std::string_view text, std::string_view name) : form_(Form::Named) {
  parts_.reserve(text.size() + 1 + name.size());
  parts_.append(text);
  parts_.push_back('\0');
  parts_.append(name);
  hash_ = mix(fnv(parts_), 1);
}

Key::Key(std::string_view text, std::uint64_t number)
    : parts_(text), number_(number), form_(Form::Numbered) {
  hash_ = mix(mix(fnv(text), 2), number);
}

// Cuts at the first NUL, which only the named form inserts; without one, `find` gives npos and the
// whole string is returned. A text holding a NUL of its own would be cut there, and `describe`
// splits at the same place.
std::string_view Key::text() const {
  std::string_view all(parts_);
  return all.substr(0, all.find('\0'));
}

std::string Key::describe() const {
  switch (form_) {
    case Form::Text:
      return fmt::format("\"{}\"", parts_);
    case Form::Named:
      return fmt::format("\"{}\" \"{}\"", text(),
                         std::string_view(parts_).substr(text().size() + 1));
    case Form::Numbered:
      return fmt::format("\"{}\" {}", parts_, number_);
  }
  return {};
}

// ---- time

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // The seconds are widened to 64 bits before the multiplication, so the product does not depend
  // on the width of time_t. 2 s and 5 ns become 2'000'000'005.
  return time_point(duration(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
}

std::string time_ago(std::uint64_t then_ms, std::uint64_t now_ms) {
  // Signed difference without overflow: a time from another device's future reads "just now".
  if (then_ms >= now_ms) return "just now";
  // Cannot wrap, since `then_ms` is smaller here.
  std::uint64_t d = now_ms - then_ms;
  struct Unit {
    std::uint64_t below;
    std::uint64_t size;
    const char* name;
    bool plural;
  };
  // Each row holds an exclusive upper limit, the divisor and the name, and the rows must stay in
  // ascending order because the first that fits is taken. 90 minutes are 5'400'000 ms: not below
  // the first limit but below the second, and divided by 3'600'000 they read "1 h ago". A month
  // counts as 30 days and a year as 365, so 360 days read "12 months ago".
  static constexpr std::array<Unit, 6> units{{
      {3'600'000ULL, 60'000ULL, "min", false},
      {86'400'000ULL, 3'600'000ULL, "h", false},
      {604'800'000ULL, 86'400'000ULL, "day", true},
      {2'592'000'000ULL, 604'800'000ULL, "week", true},
      {31'536'000'000ULL, 2'592'000'000ULL, "month", true},
      {~std::uint64_t{0}, 31'536'000'000ULL, "year", true},
  }};
  // Without this, anything under a minute would divide down to "0 min ago".
  if (d < 60'000) return "just now";
  for (const auto& u : units) {
    // The loop binds by reference so that the address test can recognise the last row. That test
    // matters when `d` is the largest 64-bit value, which is not below the row's limit.
    if (d < u.below || &u == &units.back()) {
      std::uint64_t n = d / u.size;
      return fmt::format("{} {}{} ago", n, u.name, (u.plural && n != 1) ? "s" : "");
    }
  }
  return "just now";  // not reached: the last unit has no upper bound
}

// ---- styles

const char* role_name(Role role) {
  // Must follow the order of Role, whose value is the index. A role added without its name here
  // would still compile and leave a null pointer at the end.
  static constexpr std::array<const char*, kRoleCount> names{
      "text",    "muted",    "accent",  "on-accent", "info",
      "success", "warning",  "error",   "selection", "border",
      "inset",   "backdrop", "surface", "card",      "window-background"};
  return names[static_cast<std::size_t>(role)];
}

// A role is looked up in the theme given, so one paint follows a change of theme. Opacity scales
// the role colour's own alpha, 0.4 at opacity 0.5 giving 0.2; a fixed colour ignores it.
Color Paint::resolve(const Theme& theme) const {
  switch (source) {
    case Source::None:
      return {};
    case Source::Role: {
      Color c = theme.color(role);
      c.a *= opacity;
      return c;
    }
    case Source::Fixed:
      return fixed;
  }
  return {};
}

namespace {
void set(Theme& t, Role r, Color c) {
  t.colors[static_cast<std::size_t>(r)] = c;
}
}  // namespace

// Sets every role named in `role_name`. A new role needs a line both here and in `dark_scheme`, or
// it keeps whatever a fresh Theme holds.
Theme Theme::light() {
  Theme t;
  set(t, Role::Text, Color::rgb(0x1f2328));
  set(t, Role::Muted, Color::rgb(0x5f6873));
  set(t, Role::Accent, Color::rgb(0x2458d6));
  set(t, Role::OnAccent, Color::rgb(0xffffff));
  set(t, Role::Info, Color::rgb(0x1f6feb));
  set(t, Role::Success, Color::rgb(0x1a7f37));
  set(t, Role::Warning, Color::rgb(0xa65c00));
  set(t, Role::Error, Color::rgb(0xc8222e));
  set(t, Role::Selection, Color::rgb(0xd6e4ff));
  set(t, Role::Border, Color::rgb(0xd0d7de));
  set(t, Role::Inset, Color::rgb(0xffffff));
  set(t, Role::Backdrop, Color::rgb(0x0d1117, 0.4f));
  set(t, Role::Surface, Color::rgb(0xffffff));
  set(t, Role::Card, Color::rgb(0xffffff));
  set(t, Role::WindowBackground, Color::rgb(0xf1f3f5));
  t.dark = false;
  return t;
}

Theme Theme::dark_scheme() {
  Theme t;
  set(t, Role::Text, Color::rgb(0xe6e8eb));
  set(t, Role::Muted, Color::rgb(0x9aa4af));
  set(t, Role::Accent, Color::rgb(0x4c8dff));
  set(t, Role::OnAccent, Color::rgb(0xffffff));
  set(t, Role::Info, Color::rgb(0x58a6ff));
  set(t, Role::Success, Color::rgb(0x3fb950));
  set(t, Role::Warning, Color::rgb(0xd29922));
  set(t, Role::Error, Color::rgb(0xf85149));
  set(t, Role::Selection, Color::rgb(0x1f3a66));
  set(t, Role::Border, Color::rgb(0x3a414a));
  set(t, Role::Inset, Color::rgb(0x0f1216));
  set(t, Role::Backdrop, Color::rgb(0x000000, 0.55f));
  set(t, Role::Surface, Color::rgb(0x22272e));
  set(t, Role::Card, Color::rgb(0x1c2128));
  set(t, Role::WindowBackground, Color::rgb(0x16191d));
  t.dark = true;
  return t;
}

// ---- names

const char* kind_name(Kind kind) {
  // Indexed by the value of Kind, so a new kind needs its name at the same position and kKindCount
  // raised with it.
  static constexpr std::array<const char*, kKindCount> names{"root",
                                                             "column",
                                                             "row",
                                                             "scroll",
                                                             "overlay",
                                                             "text",
                                                             "button",
                                                             "icon",
                                                             "image",
                                                             "text field",
                                                             "text area",
                                                             "check box",
                                                             "switch",
                                                             "dropdown",
                                                             "segmented control",
                                                             "slider",
                                                             "number field",
                                                             "menu",
                                                             "markdown editor",
                                                             "markdown preview",
                                                             "completion popup",
                                                             "graph"};
  return names[static_cast<std::size_t>(kind)];
}

const char* look_name(ButtonLook look) {
  switch (look) {
    case ButtonLook::Plain:
      return "plain";
    case ButtonLook::Primary:
      return "primary";
    case ButtonLook::Flat:
      return "flat";
    case ButtonLook::Row:
      return "row";
    case ButtonLook::Card:
      return "card";
    case ButtonLook::Tab:
      return "tab";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// ---- icons

Icon Icon::svg(std::string_view document) {
  Icon icon;
  // Setting the lowest bit keeps the hash from ever being zero; in return, two hashes that differ
  // only in that bit become equal. The document is shared and const, so holders of the pointer
  // cannot change it for each other.
  icon.data_ = std::make_shared<const Data>(Data{std::string(document), fnv(document) | 1});
  return icon;
}

namespace icons {
namespace {
// Wraps the shapes in a 24 by 24 drawing with common stroke settings, so bodies give only
// geometry. Each call allocates another icon, which is why callers keep the result in a static.
const Icon& make(const char* body) {
  // Leaked on purpose: the built-in icons live as long as the program.
  return *new Icon(Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      body)));
}
}  // namespace

const Icon& eye() {
  // Made on the first call, once even if several threads arrive together. The static is only a
  // reference to an object that is never destroyed, so it stays valid during program exit; the
  // other icons work the same way.
  static const Icon& i = make(
      R"(<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)");
  return i;
}
const Icon& eye_off() {
  static const Icon& i =
      make(R"(<path d="M9.9 5.2A9.6 9.6 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-2.8 3.8"/>)"
           R"(<path d="M6.6 6.6C3.8 8.4 2 12 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6"/>)"
           R"(<path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/><path d="M3 3l18 18"/>)");
  return i;
}
const Icon& close() {
  // Two diagonals: from 6,6 by 12,12 to 18,18, and from 18,6 to 6,18.
  static const Icon& i = make(R"(<path d="M6 6l12 12M18 6L6 18"/>)");
  return i;
}
const Icon& menu() {
  static const Icon& i = make(R"(<path d="M4 6h16M4 12h16M4 18h16"/>)");
  return i;
}
const Icon& search() {
  // The handle runs from 20,20 to 16,16, about 7.07 from the centre at 11,11 and so just touching
  // the circle of radius 7.
  static const Icon& i = make(R"(<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>)");
  return i;
}
const Icon& info() {
  // The stroke half a unit long shows as a dot, because the wrapper gives lines round caps and a
  // width of 2.
  static const Icon& i = make(R"(<circle cx="12" cy="12" r="10"/><path d="M12 11v6M12 7.5v.5"/>)");
  return i;
}
const Icon& success() {
  static const Icon& i = make(R"(<circle cx="12" cy="12" r="10"/><path d="M7.5 12.5l3 3 6-6.5"/>)");
  return i;
}
const Icon& warning() {
  static const Icon& i = make(
      R"(<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/>)"
      R"(<path d="M12 9v4M12 17v.5"/>)");
  return i;
}
const Icon& error() {
  static const Icon& i = make(R"(<circle cx="12" cy="12" r="10"/><path d="M15 9l-6 6M9 9l6 6"/>)");
  return i;
}
}  // namespace icons

// ---- chords

namespace {

struct KeyName {
  KeyCode code;
  const char* name;
};
// Read in both directions: `key_named` accepts these names in any case and `to_string` writes them
// exactly as spelled here. A key listed twice would be written with its first name.
constexpr std::array<KeyName, 20> kKeyNames{{
    {KeyCode::Enter, "Enter"}, {KeyCode::Escape, "Esc"},
    {KeyCode::Tab, "Tab"},     {KeyCode::Backspace, "Backspace"},
    {KeyCode::Delete, "Del"},  {KeyCode::Space, "Space"},
    {KeyCode::Up, "Up"},       {KeyCode::Down, "Down"},
    {KeyCode::Left, "Left"},   {KeyCode::Right, "Right"},
    {KeyCode::Home, "Home"},   {KeyCode::End, "End"},
    {KeyCode::PageUp, "PgUp"}, {KeyCode::PageDown, "PgDown"},
    {KeyCode::Insert, "Ins"},  {KeyCode::Menu, "Menu"},
    {KeyCode::Comma, ","},     {KeyCode::Minus, "-"},
    {KeyCode::Period, "."},    {KeyCode::Slash, "/"},
}};

// Compares byte by byte. The casts are needed because `tolower` is undefined for negative char
// values, which bytes of UTF-8 text can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<KeyCode> key_named(std::string_view name) {
  for (const auto& k : kKeyNames)
    if (iequals(name, k.name)) return k.code;
  // Accepted on input only: "Return" parses as Enter and is written back as "Enter".
  static constexpr std::array<std::pair<const char*, KeyCode>, 7> aliases{{
      {"Return", KeyCode::Enter},
      {"Escape", KeyCode::Escape},
      {"Delete", KeyCode::Delete},
      {"PageUp", KeyCode::PageUp},
      {"PageDown", KeyCode::PageDown},
      {"Insert", KeyCode::Insert},
      {"PgDn", KeyCode::PageDown},
  }};
  for (const auto& [n, c] : aliases)
    if (iequals(name, n)) return c;
  // Comes before the function keys, so a lone "F" is the letter.
  if (name.size() == 1) {
    char c = name[0];
    if (std::isalnum(static_cast<unsigned char>(c))) return key_of(c);
  }
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    int n = 0;
    for (char c : name.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
      // Stopping here also keeps a long run of digits from overflowing `n`.
      if (n > 12) return std::nullopt;
    }
    // Relies on F1 to F12 having consecutive values: "F5" gives F1 + 4. "F0" falls through to no
    // key.
    if (n >= 1) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1);
  }
  return std::nullopt;
}

}  // namespace

// Each part followed by a "+" must be a modifier, and the last must be a key. "Ctrl + Del" first
// yields "Ctrl", then " Del", trimmed to "Del", which ends the loop. A lone "Ctrl" is therefore an
// unknown key, and a repeated modifier changes nothing.
Result<Chord> parse_chord(std::string_view text) {
  Chord chord;
  std::string_view rest = text;
  while (true) {
    // A "+" right at the start of a part is the key itself ("Ctrl++" is not offered).
    std::size_t plus = rest.find('+', 1);
    std::string_view part = rest.substr(0, plus);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // Catches empty text, a part of spaces only and a trailing "+", as in "Ctrl+".
    if (part.empty()) return std::unexpected(UiError::EmptyChordPart{});
    if (plus == std::string_view::npos) {
      auto key = key_named(part);
      if (!key) return std::unexpected(UiError::UnknownKey{std::string(part)});
      chord.key = *key;
      return chord;
    }
    if (iequals(part, "Ctrl") || iequals(part, "Control"))
      chord.mods = chord.mods | Modifiers::Ctrl;
    else if (iequals(part, "Shift"))
      chord.mods = chord.mods | Modifiers::Shift;
    else if (iequals(part, "Alt"))
      chord.mods = chord.mods | Modifiers::Alt;
    else if (iequals(part, "Super") || iequals(part, "Meta") || iequals(part, "Logo"))
      chord.mods = chord.mods | Modifiers::Super;
    else
      return std::unexpected(UiError::NotAModifier{std::string(part)});
    rest = rest.substr(plus + 1);
  }
}

// Modifiers come out in a fixed order however they were typed: "shift+ctrl+del" parses and is
// written as "Ctrl+Shift+Del".
std::string to_string(Chord chord) {
  std::string out;
  if (has(chord.mods, Modifiers::Ctrl)) out += "Ctrl+";
  if (has(chord.mods, Modifiers::Alt)) out += "Alt+";
  if (has(chord.mods, Modifiers::Shift)) out += "Shift+";
  if (has(chord.mods, Modifiers::Super)) out += "Super+";
  for (const auto& k : kKeyNames)
    if (k.code == chord.key) return out + k.name;
  auto v = static_cast<std::uint8_t>(chord.key);
  // Digit and letter keys have their character's code as value, so the value is printed directly.
  if ((v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z')) return out + static_cast<char>(v);
  if (v >= static_cast<std::uint8_t>(KeyCode::F1) && v <= static_cast<std::uint8_t>(KeyCode::F12))
    return out + fmt::format("F{}", v - static_cast<std::uint8_t>(KeyCode::F1) + 1);
  // A key in none of the groups above; `parse_chord` does not accept "?" back.
  return out + "?";
}

}  // namespace tovarn::ui
