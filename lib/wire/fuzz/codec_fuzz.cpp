// Drives the codec's readers with arbitrary input: the first byte of each step picks a reader.
// Whatever decodes must encode back to the very bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tovarn/wire/codec.hpp"

namespace {
using namespace tovarn::wire;

// Sizes are compared first because memcmp needs equal lengths, and an empty buffer skips memcmp
// since its data() may be null. The abort is what the fuzzer records as a crash.
void check_round_trip(Input consumed, const Bytes& encoded) {
  if (consumed.size() != encoded.size() ||
      (!encoded.empty() && std::memcmp(consumed.data(), encoded.data(), encoded.size()) != 0))
    std::abort();
}

// Binds the string reader to read_list, giving the nested list in step an item reader of the plain
// Input& form.
auto read_strings(Input& in) {
  return codec::read_list(in, codec::read_string);
}

// Runs one reader and, if it succeeds, its matching writer. With input 09 01 00 00 00 the first
// byte gives 9 % 8 = 1, so read_u32 takes the other four bytes and write_u32 must produce 01 00 00
// 00 again.
void step(Input& in) {
  auto op = codec::read_u8(in);
  if (!op) return;
  // Copied after the selector byte is taken, so that byte stays out of the comparison.
  Input before = in;
  Bytes out;
  bool ok = false;
  switch (*op % 8) {
    case 0:
      // This holds only because read_bool refuses bytes above 1; a lenient reader would turn 2
      // into true and write back 1.
      if (auto v = codec::read_bool(in)) codec::write_bool(*v, out), ok = true;
      break;
    case 1:
      if (auto v = codec::read_u32(in)) codec::write_u32(*v, out), ok = true;
      break;
    case 2:
      if (auto v = codec::read_u64(in)) codec::write_u64(*v, out), ok = true;
      break;
    case 3:
      if (auto v = codec::read_string(in)) codec::write_str(*v, out), ok = true;
      break;
    case 4:
      if (auto v = codec::read_bytes(in)) codec::write_bytes(*v, out), ok = true;
      break;
    case 5:
      if (auto v = codec::read_option(in, codec::read_array<16>)) {
        codec::write_option(*v, out, [](const auto& a, Bytes& b) { codec::write_raw(a, b); });
        ok = true;
      }
      break;
    case 6:
      if (auto v = codec::read_list(in, codec::read_u64)) {
        codec::write_list(*v, out, [](std::uint64_t x, Bytes& b) { codec::write_u64(x, b); });
        ok = true;
      }
      break;
    default:
      if (auto v = codec::read_list(in, read_strings)) {
        codec::write_list(*v, out, [](const std::vector<std::string>& l, Bytes& b) {
          codec::write_list(l, b, [](const std::string& s, Bytes& bb) { codec::write_str(s, bb); });
        });
        ok = true;
      }
      break;
  }
  if (ok)
    check_round_trip(before.first(before.size() - in.size()), out);
  else
    in = {};  // the view is not to be used after a failure
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// The loop ends because each step takes at least the selector byte or empties the view.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  while (!in.empty()) step(in);
  return 0;
}
