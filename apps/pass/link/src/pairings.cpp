/*
 * Keeps the paired browsers in a text file, one line each: the token, one space, the name, a line
 * feed. `read` parses the whole file into `entries`. `add` and `remove` change `entries` first and
 * then have `write_pairings` replace the file in full, so the list in memory already holds the
 * change when a write fails. `add` passes names through `strip_control_chars`, which takes out
 * line feeds and so keeps an entry on one line.
 */
#include "tovarn/pass/pairings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {
namespace fs = std::filesystem;
using base::Overloaded;

std::string to_string(const PairingsError& e) {
  return std::visit(Overloaded{
                        [](const PairingsError::Read& v) { return base::io_text(v.code); },
                        [](const PairingsError::NotUtf8&) {
                          return std::string("stream did not contain valid UTF-8");
                        },
                        [](const PairingsError::BadLine& v) {
                          return fmt::format("{} line {}: expected a token and a name",
                                             v.path.string(), v.line);
                        },
                        [](const PairingsError::NoEntry& v) {
                          return fmt::format("no paired browser number {}", v.index);
                        },
                        [](const PairingsError::Write& v) { return base::to_string(v.error); },
                    },
                    e.kind);
}

std::optional<base::Cause> cause(const PairingsError& e) {
  if (const auto* write = e.get_if<PairingsError::Write>()) return base::cause(write->error);
  return std::nullopt;
}

PairingsResult<Pairings> Pairings::read(const fs::path& path) {
  Pairings out{path, {}};
  auto file = base::ReadOnlyFile::open(path);
  if (!file) {
    // A file that is not there yet means that no browser is paired: an empty list, not an error.
    if (file.error() == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(PairingsError::Read{file.error()});
  }
  // Wiped when it goes, whichever way this returns.
  auto bytes = file->read_secret(kMaxPairingsFile);
  if (!bytes) return std::unexpected(PairingsError::Read{bytes.error()});
  if (!text::is_utf8(*bytes)) return std::unexpected(PairingsError::NotUtf8{});

  std::string_view rest(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // `number` counts lines from 1 for the error. The line feed at the end of the file leaves `rest`
  // empty, so it makes no extra entry; an empty line further up has no space and is a BadLine.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // On a last line without a line feed, the carriage return stays part of the name.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto space = line.find(' ');
    if (space == std::string_view::npos)
      return std::unexpected(PairingsError::BadLine{path, number});
    // Split at the first space: "abc My laptop" gives the token "abc" and the name "My laptop".
    out.entries.push_back(
        Pairing{base::SecretString(line.substr(0, space)), std::string(line.substr(space + 1))});
  }
  return out;
}

PairingsResult<void> Pairings::add(std::string_view token, std::string_view name) {
  // A token already in the list keeps its old name; the file is written all the same.
  bool known = std::ranges::any_of(entries, [&](const Pairing& p) { return p.token == token; });
  if (!known) entries.push_back(Pairing{base::SecretString(token), strip_control_chars(name)});
  return write_pairings(*this);
}

PairingsResult<std::string> Pairings::remove(std::size_t index) {
  if (index >= entries.size()) return std::unexpected(PairingsError::NoEntry{index});
  std::string name = std::move(entries[index].name);
  // The token's buffer wipes itself as the entry goes.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  TOVARN_TRY_VOID(write_pairings(*this));
  return name;
}

PairingsResult<void> write_pairings(const Pairings& pairings) {
  base::SecretString text;
  std::size_t size = 0;
  // The 2 is the space and the line feed of an entry, so the reserved size is the exact size of
  // the text.
  for (const auto& p : pairings.entries) size += p.token.size() + p.name.size() + 2;
  text.reserve(size);
  for (const auto& p : pairings.entries) {
    text.append(p.token.view());
    text.push_back(' ');
    text.append(p.name);
    text.push_back('\n');
  }
  if (auto r = base::write_atomic(pairings.path, text.bytes(), 0600); !r)
    return std::unexpected(PairingsError::Write{std::move(r.error())});
  return {};
}

std::string strip_control_chars(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  // The limit counts characters kept, not bytes; dropped ones do not use it up.
  while (!name.empty() && kept < kMaxPairingName) {
    auto c = text::next(name);
    // A broken byte is no character: kept, it would make the file unreadable as UTF-8, or join
    // its neighbours into a control character once the one between them is gone.
    bool control = c.value <= 0x1f || (c.value >= 0x7f && c.value <= 0x9f);
    if (c.valid && !control) {
      out.append(name.substr(0, c.length));
      ++kept;
    }
    name.remove_prefix(c.length);
  }
  return out;
}

}  // namespace tovarn::pass
