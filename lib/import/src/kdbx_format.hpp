#pragma once
// The KeePass database format (KDBX 3.1 and 4.x) below the walk into logins: the composite key,
// the header, key derivation, the outer cipher, the block streams, gzip, the inner header and the
// XML with its protected values. Every stage is a function of its own so the stages after
// decryption can be driven without a key (the fuzz targets do).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/import/kdbx.hpp"

namespace tovarn::import::kdbx::format {

// The reader's own verdict on a database it does not open.
struct Failure {
  enum class Kind : std::uint8_t { KeyFile, WrongKey, Damaged };
  Kind kind = Kind::Damaged;
  std::string text;  // what is wrong, for Damaged
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Result = base::Result<T, Failure>;

// The caps a database's parameters must stay within, checked before any work.
inline constexpr std::uint64_t kMaxAesRounds = std::uint64_t{1} << 31;
inline constexpr std::uint64_t kMaxArgon2Memory = std::uint64_t{4} << 30;         // bytes
inline constexpr std::uint64_t kMaxArgon2MemoryPasses = std::uint64_t{64} << 30;  // bytes
inline constexpr std::uint32_t kMaxArgon2Lanes = 64;
inline constexpr std::size_t kMaxXml = std::size_t{512} << 20;  // bytes after gzip
inline constexpr std::size_t kMaxGroupDepth = 256;

enum class Cipher : std::uint8_t { Aes256, ChaCha20 };
enum class InnerCipher : std::uint8_t { None, Salsa20, ChaCha20 };

struct Kdf {
  enum class Kind : std::uint8_t { Aes, Argon2d, Argon2id };
  Kind kind = Kind::Aes;
  base::SecretBytes seed;  // AES-KDF's seed or Argon2's salt
  std::uint64_t rounds = 0;
  std::uint64_t memory = 0;  // bytes
  std::uint64_t passes = 0;
  std::uint32_t lanes = 0;
  std::uint32_t version = 0;
  base::SecretBytes secret;  // Argon2's K
  base::SecretBytes assoc;   // Argon2's A
};

struct Header {
  std::uint16_t major = 0;
  Cipher cipher = Cipher::Aes256;
  bool gzip = false;
  std::array<std::uint8_t, 32> master_seed{};
  std::array<std::uint8_t, 16> iv{};
  std::size_t iv_size = 0;
  Kdf kdf;
  // KDBX 3.1 only: the stream start bytes and the inner stream.
  std::array<std::uint8_t, 32> start_bytes{};
  InnerCipher inner = InnerCipher::None;
  base::SecretBytes inner_key;
  // The header's bytes (for 4.x's hash and HMAC) and where the rest of the file starts.
  std::size_t size = 0;
};

// SHA-256 of the key's parts: SHA-256 of the password's bytes when one is given (also an empty
// one), then the key file's key.
[[nodiscard]] Result<base::SecretArray<32>> composite_key(
    const std::optional<base::SecretString>& password,
    std::optional<std::span<const std::uint8_t>> key_file);

// The key a key file holds: a KeePass XML key file (1.0, or 2.0 with its hash checked), 32 raw
// bytes, 64 hex digits, or else the SHA-256 of the whole file.
[[nodiscard]] Result<base::SecretBytes> key_file_key(std::span<const std::uint8_t> file);

// Reads the header and refuses parameters over the caps; does no key derivation.
[[nodiscard]] Result<Header> read_header(std::span<const std::uint8_t> file);

// The key derivation's 32 bytes from the composite key.
[[nodiscard]] Result<base::SecretArray<32>> transform_key(const Kdf& kdf,
                                                          const base::SecretArray<32>& composite);

// The protected values' key stream, consumed in document order.
class InnerStream {
 public:
  InnerStream(InnerCipher cipher, std::span<const std::uint8_t> key);
  // XORs the next bytes of the stream into `bytes`.
  void apply(std::span<std::uint8_t> bytes);

 private:
  InnerCipher cipher_;
  base::SecretArray<32> key_;
  std::array<std::uint8_t, 12> nonce_{};
  base::SecretArray<64> block_;
  std::size_t used_ = 64;
  std::uint64_t counter_ = 0;
};

// The whole file opened with a composite key.
[[nodiscard]] Result<Database> open(std::span<const std::uint8_t> file,
                                    const base::SecretArray<32>& composite);

// What follows the decryption of the payload: for 3.1 the hashed block stream (after the start
// bytes), gzip and the XML; for 4.x gzip, the inner header and the XML. `header` gives the
// version, compression and, for 3.1, the inner stream.
[[nodiscard]] Result<Database> read_plaintext(const Header& header,
                                              std::span<const std::uint8_t> plaintext);

// The single stages, for the fuzz targets.
[[nodiscard]] Result<base::SecretBytes> read_hashed_blocks(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<base::SecretBytes> gunzip(std::span<const std::uint8_t> bytes,
                                               std::size_t cap = kMaxXml);
// Parses the XML in place and decrypts its protected values with `stream`.
[[nodiscard]] Result<Database> read_xml(base::SecretBytes xml, InnerStream& stream);

}  // namespace tovarn::import::kdbx::format
