// Feeds arbitrary bytes to the stages after decryption, as a database whose key was right would
// reach them: the first byte picks the version, the compression and the inner stream; the harness
// can wrap the rest in valid hashed blocks and valid gzip, so the fuzzer reaches the inner header
// and the XML walk without forging hashes. Nothing may crash.
#include <sodium.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "kdbx_format.hpp"
#include "tovarn/import/kdbx.hpp"

namespace {

using namespace tovarn;
using namespace tovarn::import::kdbx;

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One hashed block of the data and the empty last block.
std::vector<std::uint8_t> hashed_blocks(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  if (!in.empty()) {
    put32(0);
    std::uint8_t hash[32];
    crypto_hash_sha256(hash, in.data(), in.size());
    out.insert(out.end(), hash, hash + 32);
    put32(static_cast<std::uint32_t>(in.size()));
    out.insert(out.end(), in.begin(), in.end());
  }
  put32(in.empty() ? 0 : 1);
  out.resize(out.size() + 32, 0);
  put32(0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  format::Header header;
  header.major = (mode & 1) != 0 ? 3 : 4;
  header.gzip = (mode & 2) != 0;
  header.inner = static_cast<format::InnerCipher>((mode >> 2) % 3);
  header.inner_key.assign(32, 0x42);
  std::vector<std::uint8_t> body(rest.begin(), rest.end());
  if (header.gzip && (mode & 16) != 0) body = gzip(body);
  if (header.major == 3 && (mode & 32) != 0) body = hashed_blocks(body);
  auto db = format::read_plaintext(header, body);
  if (db) {
    import::Import out;
    std::vector<std::string_view> path;
    read_group(db->root, path, db->recycle_bin, out);
    if (entry_count(db->root) < out.logins.size()) std::abort();
  }
  return 0;
}
