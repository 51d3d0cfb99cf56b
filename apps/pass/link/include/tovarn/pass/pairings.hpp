#pragma once
// The lists of paired browsers (`pass.browsers`) and paired apps (`pass.apps`). A file holds one
// line per pairing: the token, one space, the name shown for it, a line feed. The window thread
// reads both at start and writes a file again after each change, so the file always holds the
// list as it was after the last successful write. Tokens are secrets: they live in buffers that
// wipe themselves, and so does every text built or read on the way.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::pass {

// A pairing file larger than this is refused unread.
inline constexpr std::size_t kMaxPairingsFile = std::size_t{16} << 20;
// The longest name kept, in characters.
inline constexpr std::size_t kMaxPairingName = 64;

namespace pairings_error {
// Reading the file failed; the text is the system's alone, as callers name the file.
struct Read {
  std::error_code code;
  friend bool operator==(const Read&, const Read&) = default;
};
// "stream did not contain valid UTF-8"
struct NotUtf8 {
  friend bool operator==(const NotUtf8&, const NotUtf8&) = default;
};
// "{path} line {line}: expected a token and a name"
struct BadLine {
  std::filesystem::path path;
  std::size_t line = 0;  // from 1
  friend bool operator==(const BadLine&, const BadLine&) = default;
};
// "no paired browser number {index}"
struct NoEntry {
  std::size_t index = 0;
  friend bool operator==(const NoEntry&, const NoEntry&) = default;
};
// Writing the file failed; shows the write's own text and cause.
struct Write {
  base::WriteError error;
  friend bool operator==(const Write&, const Write&) = default;
};
}  // namespace pairings_error

struct PairingsError
    : base::ErrorVariant<pairings_error::Read, pairings_error::NotUtf8, pairings_error::BadLine,
                         pairings_error::NoEntry, pairings_error::Write> {
  using Read = pairings_error::Read;
  using NotUtf8 = pairings_error::NotUtf8;
  using BadLine = pairings_error::BadLine;
  using NoEntry = pairings_error::NoEntry;
  using Write = pairings_error::Write;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const PairingsError& e);
std::optional<base::Cause> cause(const PairingsError& e);

template <class T>
using PairingsResult = base::Result<T, PairingsError>;

// One paired browser or app.
struct Pairing {
  base::SecretString token;
  // The browser's own name as it asked to pair, or "tovarn notes" for the notes program.
  std::string name;
};

// The contents of one pairing file. Every change writes the file at once; when that write fails
// the change stays in memory and the error is returned.
struct Pairings {
  std::filesystem::path path;
  std::vector<Pairing> entries;  // in file order; new ones are appended

  // A missing file is an empty list. A line is split at its first space into the token and the
  // name, neither of them checked; a line without a space fails the whole read. A carriage
  // return before a line feed belongs to the line end.
  [[nodiscard]] static PairingsResult<Pairings> read(const std::filesystem::path& path);

  // Appends the pairing, its name through `strip_control_chars`, unless an entry has the same
  // token (that entry keeps its name); writes the file in both cases.
  [[nodiscard]] PairingsResult<void> add(std::string_view token, std::string_view name);

  // Takes out the entry at `index` (from 0), writes the file and gives the entry's name.
  // An index past the list is NoEntry, and neither the list nor the file changes.
  [[nodiscard]] PairingsResult<std::string> remove(std::size_t index);
};

// Writes the whole file from `entries`. It is written under a fresh temporary name, synced and
// renamed into place, with mode 0600 less the umask: no earlier file lends its mode, and nothing
// is left behind on failure.
[[nodiscard]] PairingsResult<void> write_pairings(const Pairings& pairings);

// The name as stored: without control characters (U+0000 to U+001F, U+007F to U+009F) and
// without bytes that are not UTF-8, cut after 64 characters.
[[nodiscard]] std::string strip_control_chars(std::string_view name);

}  // namespace tovarn::pass
