/*
 * Checks the codec's readers and writers against literal bytes, so a matching mistake in both
 * directions cannot hide. A table drives the readers through as_text, which reduces their
 * different result types to one printable form. Separate tests cover the input position after a
 * failure, trailing bytes, and the exact output of the writers. The last test measures allocations
 * through the global operator new at the end, which shares the two atomics with it.
 */
#include "tovarn/wire/codec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace tovarn::wire {
namespace {

// Takes ints so that character and hex literals can be mixed in one list without narrowing errors;
// the cast keeps the low eight bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// One reader applied to one input: what it must give, the text of a failure, and how many bytes
// it must leave.
struct Case {
  const char* name;
  Bytes input;
  std::function<Decoded<std::string>(Input&)> read;  // a printable form of the value
  // Empty when the read must succeed; this also decides how value_or_text is read, as the printed
  // value or as the error's message.
  std::optional<DecodeError> error;
  std::string value_or_text;
  // Compared only after a successful read.
  std::size_t left = 0;
};

// Wraps a reader so that its value comes out as a string and its error passes through unchanged.
// The branches are chosen at compile time, since std::to_string would not compile for the strings
// and containers and would print a bool as 1 or 0.
auto as_text(auto reader) {
  return [reader](Input& in) -> Decoded<std::string> {
    auto v = reader(in);
    if (!v) return std::unexpected(v.error());
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
      return *v;
    else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, bool>)
      return *v ? "true" : "false";
    else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, Bytes>)
      return std::to_string(v->size()) + " bytes";
    else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::optional<std::string>>)
      return v->value_or("<absent>");
    else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::vector<std::string>>) {
      std::string s;
      // The separator follows each item, so empty items stay visible: "a" and "" give "a;;".
      for (auto& x : *v) s += x + ";";
      return s;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::vector<std::uint64_t>>) {
      return std::to_string(v->size()) + " items";
    } else
      return std::to_string(*v);
  };
}

TEST(Codec, ReadersTable) {
  using E = DecodeError;
  auto str = as_text(codec::read_string);
  // Lengths and counts are four little-endian bytes, so {3, 0, 0, 0} announces three. An error's
  // remaining count is taken where the failing read began: "str longer than input" has consumed
  // its length and reports 4 left of 8. In "list count without items" the first u64 uses up the
  // eight bytes after the count, and the second then needs 8 with 0 left.
  const Case cases[] = {
      {"empty str", b({0, 0, 0, 0}), str, {}, ""},
      {"str", b({3, 0, 0, 0, 'a', 'b', 'c', 9}), str, {}, "abc", 1},
      {"str longer than input", b({10, 0, 0, 0, 1, 2, 3, 4}), str, E::UnexpectedEnd{10, 4},
       "unexpected end of input: needed 10 bytes, 4 left"},
      {"str without its length", b({1, 0}), str, E::UnexpectedEnd{4, 2},
       "unexpected end of input: needed 4 bytes, 2 left"},
      {"str bad utf8", b({2, 0, 0, 0, 0xC3, 0x28}), str, E::InvalidUtf8{},
       "string is not valid UTF-8"},
      {"str surrogate", b({3, 0, 0, 0, 0xED, 0xA0, 0x80}), str, E::InvalidUtf8{},
       "string is not valid UTF-8"},
      {"str overlong", b({2, 0, 0, 0, 0xC0, 0xAF}), str, E::InvalidUtf8{},
       "string is not valid UTF-8"},
      {"str multibyte", b({4, 0, 0, 0, 0xF0, 0x9F, 0x94, 0x91}), str, {}, "\xF0\x9F\x94\x91"},
      {"u32 little-endian", b({0x78, 0x56, 0x34, 0x12}), as_text(codec::read_u32), {}, "305419896"},
      {"u32 short", b({1, 2, 3}), as_text(codec::read_u32), E::UnexpectedEnd{4, 3},
       "unexpected end of input: needed 4 bytes, 3 left"},
      {"u64", b({1, 0, 0, 0, 0, 0, 0, 0x80}), as_text(codec::read_u64), {}, "9223372036854775809"},
      {"u64 short", b({1}), as_text(codec::read_u64), E::UnexpectedEnd{8, 1},
       "unexpected end of input: needed 8 bytes, 1 left"},
      {"u8 empty", b({}), as_text(codec::read_u8), E::UnexpectedEnd{1, 0},
       "unexpected end of input: needed 1 bytes, 0 left"},
      {"bool true", b({1}), as_text(codec::read_bool), {}, "true"},
      {"bool 2", b({2}), as_text(codec::read_bool), E::InvalidBool{2}, "invalid bool byte 0x02"},
      {"bool ff", b({0xff}), as_text(codec::read_bool), E::InvalidBool{0xff},
       "invalid bool byte 0xff"},
      {"bool empty", b({}), as_text(codec::read_bool), E::UnexpectedEnd{1, 0},
       "unexpected end of input: needed 1 bytes, 0 left"},
      {"option absent",
       b({0, 5}),
       as_text([](Input& in) { return codec::read_option(in, codec::read_string); }),
       {},
       "<absent>",
       1},
      {"option present",
       b({1, 1, 0, 0, 0, 'x'}),
       as_text([](Input& in) { return codec::read_option(in, codec::read_string); }),
       {},
       "x"},
      {"option tag 7", b({7}),
       as_text([](Input& in) { return codec::read_option(in, codec::read_string); }),
       E::InvalidOptionTag{7}, "invalid option tag 0x07"},
      {"bytes", b({2, 0, 0, 0, 0xff, 0}), as_text(codec::read_bytes), {}, "2 bytes"},
      {"list of str",
       b({2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}),
       as_text([](Input& in) { return codec::read_list(in, codec::read_string); }),
       {},
       "a;;"},
      {"list item fails", b({2, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0}),
       as_text([](Input& in) { return codec::read_list(in, codec::read_string); }),
       E::UnexpectedEnd{5, 0}, "unexpected end of input: needed 5 bytes, 0 left"},
      {"list count without items", b({0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8}),
       as_text([](Input& in) { return codec::read_list(in, codec::read_u64); }),
       E::UnexpectedEnd{8, 0}, "unexpected end of input: needed 8 bytes, 0 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader advances this view as it consumes bytes, so in.size() afterwards is what it left.
    Input in(c.input);
    auto r = c.read(in);
    if (c.error) {
      // A failed ASSERT returns from the test body, so the remaining rows are then not run; it
      // also guards the access to r.error() below.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(to_string(r.error()), c.value_or_text);
    } else {
      ASSERT_TRUE(r) << to_string(r.error());
      EXPECT_EQ(*r, c.value_or_text);
      EXPECT_EQ(in.size(), c.left);
    }
  }
}

// A failed take must leave the input where it was: asking for 4 of 3 bytes fails, and the next
// read still starts at byte 1.
TEST(Codec, TakeDoesNotMoveOnFailure) {
  Bytes bytes = b({1, 2, 3});
  Input in(bytes);
  EXPECT_EQ(codec::take(in, 4).error(), (DecodeError::UnexpectedEnd{4, 3}));
  EXPECT_EQ(in.size(), 3u);
  EXPECT_EQ(codec::read_array<2>(in).value(), (std::array<std::uint8_t, 2>{1, 2}));
  EXPECT_EQ(in.size(), 1u);
}

// The u32 uses four of the six bytes, so decode_whole reports the other two even though the value
// itself was readable. Cut to four bytes, the same input decodes to 7.
TEST(Codec, WholeValuesRefuseTrailingBytes) {
  Bytes bytes = b({7, 0, 0, 0, 0xaa, 0xbb});
  auto r = codec::decode_whole(bytes, codec::read_u32);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DecodeError::TrailingBytes{2});
  EXPECT_EQ(to_string(r.error()), "2 trailing bytes after the value");
  EXPECT_EQ(codec::decode_whole(Input(bytes).first(4), codec::read_u32).value(), 7u);
}

TEST(Codec, UnknownVariantText) {
  DecodeError e = DecodeError::UnknownVariant{"Response", 99};
  EXPECT_EQ(to_string(e), "unknown variant tag 99 for Response");
}

TEST(Codec, WritersProduceTheReadersInput) {
  Bytes out;
  codec::write_u8(0xfe, out);
  codec::write_bool(true, out);
  codec::write_u32(0x01020304, out);
  codec::write_u64(0x1122334455667788ull, out);
  codec::write_str("", out);
  codec::write_bytes(b({9, 8}), out);
  codec::write_option(std::optional<std::uint32_t>{}, out,
                      [](auto v, Bytes& o) { codec::write_u32(v, o); });
  codec::write_option(std::optional<std::uint32_t>{5}, out,
                      [](auto v, Bytes& o) { codec::write_u32(v, o); });
  codec::write_list(std::vector<std::string>{"ab", "c"}, out,
                    [](const std::string& s, Bytes& o) { codec::write_str(s, o); });
  // In order of writing: integers are little-endian, so 0x01020304 becomes 4, 3, 2, 1. The empty
  // string is just a zero length, an absent option is the single byte 0, and a present one is 1
  // followed by its value. The list is a count of 2, then each string with its own length.
  EXPECT_EQ(out, b({0xfe, 1, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0,
                    0,    0, 0, 2, 0, 0, 0,    9,    8,    0,    1,    5,    0,    0,    0,
                    2,    0, 0, 0, 2, 0, 0,    0,    'a',  'b',  1,    0,    0,    0,    'c'}));

  base::SecretBytes secret;  // secrets go through the same writers
  codec::write_str("pw", secret);
  EXPECT_EQ(Bytes(secret.begin(), secret.end()), b({2, 0, 0, 0, 'p', 'w'}));
  Input in(secret.data(), secret.size());
  EXPECT_EQ(codec::read_secret_string(in)->view(), "pw");
}

// The largest single allocation while `tracking` is set, to show that a hostile list count
// reserves no more than the input could hold.
std::atomic<bool> tracking = false;
// In bytes. Reset it before setting `tracking`, or a size from an earlier block remains as the
// maximum.
std::atomic<std::size_t> largest = 0;

TEST(Codec, HostileListCountReservesAtMostTheInput) {
  struct Big {
    // With elements this large, reserving one per remaining byte would ask for 8 * 4096 = 32768
    // bytes, which the limit of 8 below catches.
    std::array<std::uint8_t, 4096> data;
  };
  auto read_big = [](Input& in) -> Decoded<Big> {
    auto a = codec::read_array<4096>(in);
    if (!a) return std::unexpected(a.error());
    return Big{*a};
  };
  // A count of 4294967295 with 8 bytes after it: 12 bytes in all.
  Bytes bytes = b({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0});
  {
    Input in(bytes);
    largest = 0;
    tracking = true;
    // The eight zero bytes are read as eight items; the ninth finds nothing, hence
    // UnexpectedEnd{1, 0}.
    auto r = codec::read_list(in, codec::read_u8);
    // Switched off before the assertions, whose own allocations would otherwise be counted.
    tracking = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (DecodeError::UnexpectedEnd{1, 0}));
    EXPECT_GE(largest.load(), 1u);  // the tracking saw the reservation
    EXPECT_LE(largest.load(), 8u);
  }
  {
    Input in(bytes);
    largest = 0;
    tracking = true;
    auto r = codec::read_list(in, read_big);
    tracking = false;
    ASSERT_FALSE(r);
    // The failed read of the first item consumes nothing, so all 8 bytes are still reported as
    // remaining.
    EXPECT_EQ(r.error(), (DecodeError::UnexpectedEnd{4096, 8}));
    EXPECT_LE(largest.load(), 8u);
  }
}

}  // namespace
}  // namespace tovarn::wire

// Replaces the allocator of the whole test program, not just of this namespace, so it must behave
// normally while tracking is off.
void* operator new(std::size_t n) {
  if (tovarn::wire::tracking) {
    std::size_t seen = tovarn::wire::largest;
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this size is stored or another thread has stored one at least as large.
    while (n > seen && !tovarn::wire::largest.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, which would be taken for a lack of memory, while operator new must
  // return a non-null pointer for size 0.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new, because its memory comes from malloc and must go back
// through free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
