#pragma once
// Buffers for secrets: their memory is overwritten with zeros before it is released, also when a
// buffer grows and moves. Neither type has a small-buffer mode that could leave a copy behind.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarn::base {

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT: allocator rebinding

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
// GCC 12 at -O2 mistakes a vector's reserved buffer, once inlined here, for a pointer into
// another object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  void deallocate(T* p, std::size_t n) noexcept {
    sodium_memzero(p, n * sizeof(T));
    ::operator delete(p);
  }
#pragma GCC diagnostic pop
  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Wipes a plain buffer that briefly held a secret.
inline void wipe(std::span<std::uint8_t> bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}
inline void wipe(std::span<char> chars) {
  sodium_memzero(chars.data(), chars.size());
}

// N secret bytes held inline; every copy overwrites itself with zeros when it goes away.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(std::span<std::uint8_t>(bytes_)); }

  [[nodiscard]] std::span<const std::uint8_t, N> view() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t, N> mut() { return bytes_; }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// UTF-8 text that is a secret. Kept in a zeroing vector with a trailing NUL, so c_str() works
// and there is never an inline copy. An empty text needs no NUL of its own: a new or moved-from
// string holds no buffer (listings make and move many of them), and c_str() gives a shared "".
class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text) { append(text); }
  SecretString(const SecretString& other) : SecretString(other.view()) {}
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      clear();
      append(other.view());
    }
    return *this;
  }
  SecretString(SecretString&& other) noexcept : chars_(std::move(other.chars_)) {}
  SecretString& operator=(SecretString&& other) noexcept {
    // Our old text goes with `taken` and is wiped; a self-move gets its own text back.
    Chars taken(std::move(other.chars_));
    chars_.swap(taken);
    return *this;
  }
  ~SecretString() = default;

  [[nodiscard]] std::string_view view() const { return {c_str(), size()}; }
  [[nodiscard]] const char* c_str() const { return chars_.empty() ? kNone : chars_.data(); }
  [[nodiscard]] const char* data() const { return c_str(); }
  // For an empty string, the shared NUL, which must not be written.
  [[nodiscard]] char* data() { return chars_.empty() ? const_cast<char*>(kNone) : chars_.data(); }
  [[nodiscard]] std::size_t size() const { return chars_.empty() ? 0 : chars_.size() - 1; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  // The longest text the buffer held takes without growing; 0 when there is no buffer.
  [[nodiscard]] std::size_t capacity() const {
    return chars_.capacity() == 0 ? 0 : chars_.capacity() - 1;
  }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(c_str()), size()};
  }

  void append(std::string_view text) {
    if (text.empty()) return;
    if (chars_.empty())
      chars_.reserve(text.size() + 1);
    else
      chars_.pop_back();
    chars_.insert(chars_.end(), text.begin(), text.end());
    chars_.push_back('\0');
  }
  void push_back(char c) {
    if (chars_.empty()) {
      chars_.reserve(2);
      chars_.push_back(c);
    } else {
      chars_.back() = c;
    }
    chars_.push_back('\0');
  }
  void pop_back() {
    if (empty()) return;
    chars_.pop_back();
    chars_.back() = '\0';
  }
  // Keeps the buffer, wiped, for the next text.
  void clear() {
    if (!chars_.empty()) sodium_memzero(chars_.data(), chars_.size());
    chars_.clear();
  }
  void reserve(std::size_t n) {
    if (n > 0) chars_.reserve(n + 1);
  }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

 private:
  using Chars = std::vector<char, ZeroingAllocator<char>>;
  static constexpr char kNone[] = "";

  // Empty, or the text and a NUL.
  Chars chars_;
};

}  // namespace tovarn::base
