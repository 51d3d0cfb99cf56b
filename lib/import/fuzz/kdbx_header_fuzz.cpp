// Feeds arbitrary bytes to the KeePass header reader and to the key-file reader, the two parsers
// that run before any key derivation: nothing may crash, and a header that reads stays within the
// caps.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kdbx_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::import::kdbx::format;
  std::span<const std::uint8_t> bytes(data, size);
  auto header = read_header(bytes);
  if (header) {
    if (header->size > size) std::abort();
    const Kdf& kdf = header->kdf;
    if (kdf.kind == Kdf::Kind::Aes ? kdf.rounds > kMaxAesRounds
                                   : kdf.memory > kMaxArgon2Memory || kdf.lanes > kMaxArgon2Lanes)
      std::abort();
  }
  auto key = key_file_key(bytes);
  if (key && key->empty()) std::abort();
  return 0;
}
