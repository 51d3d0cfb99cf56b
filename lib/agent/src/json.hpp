#pragma once
// The socket messages' own JSON: a strict reader whose fault texts are fixed (they go back to the
// peer) and a compact writer into zeroing bytes.
//
// Reading is two steps. A Reader walks a text once, checking it completely (grammar, escapes,
// UTF-8, nesting), and gives each value as its kind and its raw bytes. The messages code then
// reads the raw bytes of the values it wants into their fields, which no longer fails on syntax;
// so a string is decoded only once, straight into the buffer of its field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::agent::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// One checked value: its kind and its JSON text, e.g. `"a\n"` with the quotes, or `[1,2]`.
struct Value {
  Kind kind = Kind::Null;
  std::string_view raw;
};

struct Member {
  std::string key;  // decoded
  Value value;
};

// Containers nest at most this deep, the message's own object counting as the first: requests
// and, one level less, the notes program's answers.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxAnswerDepth = 127;

template <class T>
using Read = base::Result<T, message_error::Malformed>;

class Reader {
 public:
  explicit Reader(std::string_view text, std::size_t max_depth = kMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  void skip_space();
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
  // The next byte; only when not at_end().
  [[nodiscard]] char peek() const { return text_[pos_]; }
  void take() { ++pos_; }

  // One value of any kind at `depth` (the number of containers around it), checked whole.
  [[nodiscard]] Read<Value> value(std::size_t depth);
  // A string at the current position (after space), decoded.
  [[nodiscard]] Read<std::string> key();
  // After a member's name: space, ":" and space.
  [[nodiscard]] Read<void> colon();
  // After a member or element: space, then "," (true) or the closing byte (false). `close` is
  // '}' or ']'; the comma must be followed by another entry.
  [[nodiscard]] Read<bool> next_entry(char close);
  // After "{" or "[": space, then whether the container closes at once.
  [[nodiscard]] Read<bool> empty_container(char close);

  // A fault noticed when `pos` bytes were read.
  [[nodiscard]] message_error::Malformed fault(std::string text) const;
  [[nodiscard]] message_error::Malformed fault_at(std::string text, std::size_t pos) const;
  [[nodiscard]] std::size_t pos() const { return pos_; }

 private:
  [[nodiscard]] Read<void> string();
  [[nodiscard]] Read<void> number();
  [[nodiscard]] Read<void> literal(std::string_view word);
  [[nodiscard]] Read<void> container(char close, std::size_t depth);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
};

// The members of a checked object, in order, duplicates kept.
[[nodiscard]] std::vector<Member> members(const Value& object);
// The elements of a checked array.
[[nodiscard]] std::vector<Value> elements(const Value& array);

// A checked string's characters, appended.
void decode(const Value& string, std::string& out);
void decode(const Value& string, base::SecretString& out);

// A checked number as a whole number, when it is written as one and fits.
enum class Whole : std::uint8_t { Fits, TooLarge, NotWhole };
[[nodiscard]] Whole to_u64(const Value& number, std::uint64_t& out);
[[nodiscard]] Whole to_i64(const Value& number, std::int64_t& out);

// How a fault text names a value found: `integer `5``, `string "x"`, `map`, ...
[[nodiscard]] std::string describe(const Value& value);

// Appends compact JSON to zeroing bytes.
class Writer {
 public:
  explicit Writer(base::SecretBytes& out) : out_(out) {}
  void raw(std::string_view text);
  void string(std::string_view text);
  void integer(std::uint64_t n);
  void integer(std::int64_t n);
  // `,"name":` (or without the comma for an object's first member).
  void name(std::string_view name);
  void open_object() {
    raw("{");
    first_ = true;
  }
  void close_object() {
    raw("}");
    first_ = false;
  }
  void open_array() {
    raw("[");
    first_ = true;
  }
  void close_array() {
    raw("]");
    first_ = false;
  }
  // Before a list element.
  void element();

 private:
  base::SecretBytes& out_;
  bool first_ = true;
};

}  // namespace tovarn::agent::json
