/*
 * Opens KDBX 3 and 4 databases held in memory. The function open leads through the stages:
 * read_header checks and collects the header fields, transform_key runs the slow key derivation, a
 * hash with the master seed gives the cipher key, and decryption, block checks and gzip lead to
 * the XML. Version 3 keeps its hashed blocks inside the encryption and its inner stream settings
 * in the outer header; version 4 puts HMAC blocks around the encrypted data and the settings in an
 * inner header. A wrong key is reported apart from damage, which takes care with the order of the
 * checks.
 */
#include "kdbx_format.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "tovarn/base/hex.hpp"

namespace tovarn::import::kdbx::format {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The first signature is common to the KeePass formats told apart here; the second one separates
// KeePass 1, pre-releases and KDBX.
constexpr std::uint32_t kSignature1 = 0x9AA2D903;
constexpr std::uint32_t kSignature2 = 0xB54BFB67;
constexpr std::uint32_t kKeePass1Signature2 = 0xB54BFB65;
constexpr std::uint32_t kPreReleaseSignature2 = 0xB54BFB66;

using Uuid = std::array<std::uint8_t, 16>;
constexpr Uuid kAesCipher = {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
                             0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
constexpr Uuid kChaCha20Cipher = {0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
                                  0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};
constexpr Uuid kTwofishCipher = {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                                 0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
constexpr Uuid kAesKdf = {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                          0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
// Both AES ids lead to the same derivation in read_kdf.
constexpr Uuid kAesKdfOld = {0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
                             0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
constexpr Uuid kArgon2d = {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                           0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
constexpr Uuid kArgon2id = {0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
                            0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};

// The Salsa20 inner stream's fixed nonce.
constexpr std::array<std::uint8_t, 8> kSalsaNonce = {0xE8, 0x30, 0x09, 0x4B,
                                                     0x97, 0x20, 0x5D, 0x2A};

std::unexpected<Failure> damaged(std::string text) {
  return std::unexpected(Failure{Failure::Kind::Damaged, std::move(text)});
}
constexpr std::string_view kTruncated = "the file is cut short";

// Little-endian reads that never step past the end.
class Reader {
 public:
  // The reader does not own the bytes, and the spans it hands out point into them, so the source
  // must outlive both.
  explicit Reader(Bytes bytes) : bytes_(bytes) {}
  [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }
  [[nodiscard]] std::size_t at() const { return at_; }
  [[nodiscard]] std::optional<Bytes> take(std::size_t n) {
    // Comparing n with what is left, instead of adding it to at_, cannot overflow however large a
    // length the file claims. A failed take moves nothing.
    if (n > left()) return std::nullopt;
    Bytes out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }
  template <class T>
  [[nodiscard]] std::optional<T> number() {
    auto raw = take(sizeof(T));
    if (!raw) return std::nullopt;
    std::uint64_t value = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | (*raw)[i];
    return static_cast<T>(value);
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// An empty span gives 0, and bytes past the eighth are shifted out, so a field's size has to be
// checked separately.
std::uint64_t le(Bytes raw) {
  std::uint64_t value = 0;
  for (std::size_t i = raw.size(); i-- > 0;) value = (value << 8) | raw[i];
  return value;
}

// Writes the lowest byte first: put_le<8> of 1 gives 01 and seven zero bytes.
template <std::size_t N>
void put_le(std::uint8_t* out, std::uint64_t value) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The parts are hashed as one joined message, which saves copying secrets into a common buffer.
// The state is wiped because it may have taken in key material.
void sha256(std::initializer_list<Bytes> parts, std::uint8_t* out) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  for (Bytes part : parts) crypto_hash_sha256_update(&st, part.data(), part.size());
  crypto_hash_sha256_final(&st, out);
  sodium_memzero(&st, sizeof st);
}

void sha512(std::initializer_list<Bytes> parts, std::uint8_t* out) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  for (Bytes part : parts) crypto_hash_sha512_update(&st, part.data(), part.size());
  crypto_hash_sha512_final(&st, out);
  sodium_memzero(&st, sizeof st);
}

// The key may have any length, unlike with libsodium's one-shot call; the keys used here have 64
// bytes.
void hmac_sha256(Bytes key, std::initializer_list<Bytes> parts, std::uint8_t* out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  for (Bytes part : parts) crypto_auth_hmacsha256_update(&st, part.data(), part.size());
  crypto_auth_hmacsha256_final(&st, out);
  sodium_memzero(&st, sizeof st);
}

bool is_hex(std::span<const char> text) {
  // An empty text passes, so the caller checks the length first. The cast matters because isxdigit
  // is undefined for negative values, which a plain char above 0x7F can have.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Base64 with white space between the characters, as XML files hold it.
std::optional<base::SecretBytes> from_base64(std::string_view text) {
  // Four characters hold three bytes, and the extra 3 covers a length that is not a multiple of
  // four: 10 characters get 9 bytes of room. White space only lowers the need.
  base::SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium may stop at a foreign character and still report success, so end
  // must also have reached the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Owns an OpenSSL context and frees it on every way out of a function. Copying is deleted because
// two owners would free the same context twice.
struct EvpCipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~EvpCipher() { EVP_CIPHER_CTX_free(ctx); }
  EvpCipher() = default;
  EvpCipher(const EvpCipher&) = delete;
  EvpCipher& operator=(const EvpCipher&) = delete;
};

// ---- Key files -------------------------------------------------------------------------------

std::optional<base::SecretBytes> xml_key(const pugi::xml_node& root, bool& bad) {
  std::string_view version = root.child("Meta").child_value("Version");
  pugi::xml_node data = root.child("Key").child("Data");
  std::string_view text = data.text().get();
  bad = true;
  // Version 1 key files hold base64 with no checksum that is read here; version 2 files hold hex
  // digits with a Hash attribute.
  if (version.starts_with("1.")) return from_base64(text);
  if (!version.starts_with("2.")) return std::nullopt;
  // Version 2 files may break the digits into groups and lines, so the white space is dropped
  // before decoding.
  base::SecretString digits;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits.push_back(c);
  auto key = base::from_hex(digits.view());
  if (!key) return std::nullopt;
  base::SecretBytes out(key->begin(), key->end());
  // The decoded key now exists twice, so this first copy is wiped by hand.
  base::wipe(*key);
  // Hash holds the first four bytes of the key's SHA-256, enough to catch a mistyped digit.
  // std::equal stops after these four and leaves the other 28 uncompared.
  std::array<std::uint8_t, 4> want{};
  if (!base::from_hex(data.attribute("Hash").value(), want)) return std::nullopt;
  std::array<std::uint8_t, 32> hash{};
  sha256({out}, hash.data());
  if (!std::equal(want.begin(), want.end(), hash.begin())) return std::nullopt;
  bad = false;
  return out;
}

// ---- Header -----------------------------------------------------------------------------------

enum : std::uint8_t {
  // Ids of the outer header's fields. 5, 6, 8, 9 and 10 are used in version 3 alone, 11 in version
  // 4 alone.
  kEnd = 0,
  kCipherId = 2,
  kCompression = 3,
  kMasterSeed = 4,
  kTransformSeed = 5,
  kTransformRounds = 6,
  kEncryptionIv = 7,
  kProtectedStreamKey = 8,
  kStreamStartBytes = 9,
  kInnerRandomStreamId = 10,
  kKdfParameters = 11,
};

// Shared by version 3's outer header and version 4's inner header. A cipher that InnerStream
// cannot apply is refused here, before a stream is built.
Result<InnerCipher> inner_cipher(std::uint64_t id) {
  switch (id) {
    case 0:
      return InnerCipher::None;
    case 2:
      return InnerCipher::Salsa20;
    case 3:
      return InnerCipher::ChaCha20;
    case 1:
      return damaged("the ArcFour inner stream is not supported");
    default:
      return damaged("the inner stream cipher is unknown");
  }
}

// On a size mismatch the target stays untouched, so the result has to be checked before it is
// used.
template <class Array>
bool copy_exact(Bytes from, Array& to) {
  if (from.size() != to.size()) return false;
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

// KDBX 4's KDF parameters, a variant dictionary.
Result<Kdf> read_kdf(Bytes bytes) {
  Reader in(bytes);
  auto version = in.number<std::uint16_t>();
  // The high byte is the major version: 0x0100 and 0x01FF pass, 0x0200 does not.
  if (!version || (*version & 0xFF00) != 0x0100) return damaged("the key derivation is unreadable");
  std::optional<Uuid> uuid;
  Kdf kdf;
  bool have_rounds = false;
  for (;;) {
    // An item is a type byte, a name and a value, the latter two each led by a 32-bit length. Type
    // 0 ends the list and has neither.
    auto type = in.number<std::uint8_t>();
    if (!type) return damaged(std::string(kTruncated));
    if (*type == 0) break;
    auto key_len = in.number<std::uint32_t>();
    if (!key_len) return damaged(std::string(kTruncated));
    auto key = in.take(*key_len);
    if (!key) return damaged(std::string(kTruncated));
    auto value_len = in.number<std::uint32_t>();
    if (!value_len) return damaged(std::string(kTruncated));
    auto value = in.take(*value_len);
    if (!value) return damaged(std::string(kTruncated));
    std::string_view name(reinterpret_cast<const char*>(key->data()), key->size());
    // Types 0x04 and 0x05 are unsigned numbers of 32 and 64 bits, and 0x42 is a byte array. Either
    // number width is accepted for a name, but the size must fit the type, or le would read a
    // value of the wrong width.
    bool number = *type == 0x04 || *type == 0x05;
    if (number && value->size() != (*type == 0x04 ? 4U : 8U))
      return damaged("the key derivation is unreadable");
    // A name that is unknown, or known but of another type, is passed over; the checks after the
    // loop catch a missing id, AES seed or round count.
    if (name == "$UUID" && *type == 0x42) {
      Uuid u{};
      if (!copy_exact(*value, u)) return damaged("the key derivation is unreadable");
      uuid = u;
    } else if (name == "S" && *type == 0x42) {
      kdf.seed.assign(value->begin(), value->end());
    } else if (name == "K" && *type == 0x42) {
      kdf.secret.assign(value->begin(), value->end());
    } else if (name == "A" && *type == 0x42) {
      kdf.assoc.assign(value->begin(), value->end());
    } else if (number && name == "R") {
      kdf.rounds = le(*value);
      have_rounds = true;
    } else if (number && name == "M") {
      kdf.memory = le(*value);
    } else if (number && name == "I") {
      kdf.passes = le(*value);
    } else if (number && name == "P") {
      // Clamped, not cut: 2^32 + 1 would become 1 in a plain cast and could slip past check_caps.
      kdf.lanes = static_cast<std::uint32_t>(std::min<std::uint64_t>(le(*value), UINT32_MAX));
    } else if (number && name == "V") {
      kdf.version = static_cast<std::uint32_t>(std::min<std::uint64_t>(le(*value), UINT32_MAX));
    }
  }
  if (!uuid) return damaged("the key derivation is unreadable");
  if (*uuid == kAesKdf || *uuid == kAesKdfOld) {
    kdf.kind = Kdf::Kind::Aes;
    // transform_key hands the seed to AES-256 as its key, which reads exactly 32 bytes.
    if (!have_rounds || kdf.seed.size() != 32) return damaged("the key derivation is unreadable");
  } else if (*uuid == kArgon2d || *uuid == kArgon2id) {
    kdf.kind = *uuid == kArgon2d ? Kdf::Kind::Argon2d : Kdf::Kind::Argon2id;
  } else {
    return damaged("the key derivation is not supported");
  }
  return kdf;
}

// The costs come from the file and are spent before the key can be checked, so without limits a
// file could tie up the import or exhaust memory. read_header calls this last, ahead of
// transform_key.
Result<void> check_caps(const Kdf& kdf) {
  if (kdf.kind == Kdf::Kind::Aes) {
    if (kdf.rounds > kMaxAesRounds) return damaged("its key derivation asks for too many rounds");
    return {};
  }
  if (kdf.memory > kMaxArgon2Memory) return damaged("its key derivation asks for too much memory");
  if (kdf.lanes > kMaxArgon2Lanes) return damaged("its key derivation asks for too many lanes");
  // The work is memory times passes. Dividing the cap avoids an overflow of that product, and max
  // avoids dividing by zero. If the cap were 100 and the memory 30, 3 passes would be let through
  // and 4 refused.
  if (kdf.passes > UINT32_MAX ||
      kdf.passes > kMaxArgon2MemoryPasses / std::max<std::uint64_t>(kdf.memory, 1))
    return damaged("its key derivation asks for too much work");
  // These are the numbers of Argon2 1.0 and 1.3.
  if (kdf.version != 0x10 && kdf.version != 0x13)
    return damaged("the Argon2 version is not supported");
  return {};
}

// ---- Block streams ----------------------------------------------------------------------------

// KDBX 4: blocks of HMAC-SHA-256, size and data, each under its own key; an empty block ends.
Result<base::SecretBytes> read_hmac_blocks(Bytes bytes, const base::SecretArray<64>& hmac_key) {
  Reader in(bytes);
  base::SecretBytes out;
  for (std::uint64_t index = 0;; ++index) {
    auto mac = in.take(32);
    auto size_raw = in.take(4);
    if (!mac || !size_raw) return damaged(std::string(kTruncated));
    std::uint64_t size = le(*size_raw);
    if (size > 0x7FFFFFFF) return damaged("a block's size is out of range");
    auto data = in.take(size);
    if (!data) return damaged(std::string(kTruncated));
    // The block's index goes into both its key and its MAC, so blocks that are swapped, repeated
    // or left out fail the check.
    base::SecretArray<64> block_key;
    std::array<std::uint8_t, 8> index_le{};
    put_le<8>(index_le.data(), index);
    sha512({index_le, hmac_key.view()}, block_key.data());
    std::array<std::uint8_t, 32> want{};
    hmac_sha256(block_key.view(), {index_le, *size_raw, *data}, want.data());
    if (sodium_memcmp(want.data(), mac->data(), 32) != 0)
      return damaged("a block of the database is damaged");
    // The end block has passed its own MAC by now, so a size field damaged to zero is not mistaken
    // for the end of the data.
    if (size == 0) break;
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

Result<base::SecretBytes> decrypt(const Header& header, const base::SecretArray<32>& key,
                                  Bytes bytes) {
  // OpenSSL may write up to one block more than its input while decrypting, hence the 16 spare
  // bytes.
  base::SecretBytes out(bytes.size() + 16);
  if (header.cipher == Cipher::ChaCha20) {
    // A stream cipher gives as many bytes as it takes and has no padding to check, so a wrong key
    // goes unnoticed here. open therefore tests the key before it calls this.
    out.resize(bytes.size());
    crypto_stream_chacha20_ietf_xor_ic(out.data(), bytes.data(), bytes.size(), header.iv.data(), 0,
                                       key.data());
    return out;
  }
  // CBC with padding yields whole blocks and at least one, since the padding takes at least one
  // byte.
  if (bytes.size() % 16 != 0 || bytes.empty()) return damaged("the encrypted data is cut short");
  EvpCipher c;
  int len = 0;
  int last = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.data(), header.iv.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, out.data(), &len, bytes.data(), static_cast<int>(bytes.size())) !=
          1 ||
      EVP_DecryptFinal_ex(c.ctx, out.data() + len, &last) != 1)
    return damaged("the encrypted data is damaged");
  // OpenSSL holds back the last block until the final call, which strips the padding. For 48 bytes
  // in, len is 32, and if last is 9 the result has 41 bytes.
  out.resize(static_cast<std::size_t>(len) + static_cast<std::size_t>(last));
  return out;
}

// A wrong key in 3.1 shows in the start bytes, the first two decrypted blocks; compared before
// the padding, which a wrong key usually breaks first.
bool start_bytes_match(const Header& header, const base::SecretArray<32>& key, Bytes bytes) {
  if (bytes.size() < 32) return false;
  base::SecretArray<32> first;
  if (header.cipher == Cipher::ChaCha20) {
    crypto_stream_chacha20_ietf_xor_ic(first.data(), bytes.data(), 32, header.iv.data(), 0,
                                       key.data());
  } else {
    EvpCipher c;
    int len = 0;
    // With padding on, OpenSSL would hold back the second block and fill just 16 of the 32 bytes.
    // CBC needs no later data, so the first two blocks can be decrypted alone.
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.data(), header.iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(c.ctx, 0) != 1 ||
        EVP_DecryptUpdate(c.ctx, first.data(), &len, bytes.data(), 32) != 1)
      return false;
  }
  return sodium_memcmp(first.data(), header.start_bytes.data(), 32) == 0;
}

Result<Database> read_inner(Bytes bytes) {
  // Version 4's inner header is a list of type, 32-bit size and data, ended by type 0. Whatever
  // follows it is the XML.
  Reader in(bytes);
  InnerCipher cipher = InnerCipher::None;
  base::SecretBytes key;
  bool have_cipher = false;
  for (;;) {
    auto type = in.number<std::uint8_t>();
    auto size = in.number<std::uint32_t>();
    if (!type || !size) return damaged(std::string(kTruncated));
    auto data = in.take(*size);
    if (!data) return damaged(std::string(kTruncated));
    if (*type == 0) break;
    if (*type == 1) {
      if (data->size() != 4) return damaged("the inner header is damaged");
      TOVARN_TRY(c, inner_cipher(le(*data)));
      cipher = c;
      have_cipher = true;
    } else if (*type == 2) {
      key.assign(data->begin(), data->end());
    }
    // Binaries (3) are attachments, which are only counted from the entries' references.
  }
  // The cipher id is required even when it says none, and a real cipher also needs a key.
  if (!have_cipher || (cipher != InnerCipher::None && key.empty()))
    return damaged("the inner header is damaged");
  InnerStream stream(cipher, key);
  // Asking for exactly what is left cannot fail, so rest is used without a check.
  auto rest = in.take(in.left());
  return read_xml(base::SecretBytes(rest->begin(), rest->end()), stream);
}

}  // namespace

// ---- Key --------------------------------------------------------------------------------------

Result<base::SecretBytes> key_file_key(Bytes file) {
  {
    // Only a file that parses as XML with a KeyFile root is an XML key file.
    base::SecretBytes copy(file.begin(), file.end());
    // Parsing in place rewrites the buffer, and file is still needed below, so a copy is parsed.
    // The document's strings point into that copy, which is declared first and so outlives it.
    pugi::xml_document doc;
    auto parsed = doc.load_buffer_inplace(
        copy.data(), copy.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (parsed && doc.document_element().name() == std::string_view("KeyFile")) {
      bool bad = false;
      auto key = xml_key(doc.document_element(), bad);
      // With a KeyFile root there is no falling back to the raw or hashed forms below; that would
      // yield a different key, and the user would be told of a wrong key instead of a bad file.
      if (!key || key->empty())
        return std::unexpected(Failure{Failure::Kind::KeyFile, "the XML key file is invalid"});
      return std::move(*key);
    }
  }
  // A 32-byte file is the key itself, 64 hex digits spell one out, and other content is hashed. A
  // 64-byte file with a single character that is not a hex digit is therefore hashed.
  if (file.size() == 32) return base::SecretBytes(file.begin(), file.end());
  if (file.size() == 64 && is_hex({reinterpret_cast<const char*>(file.data()), file.size()})) {
    base::SecretBytes out(32);
    if (base::from_hex({reinterpret_cast<const char*>(file.data()), file.size()}, out)) return out;
  }
  base::SecretBytes out(32);
  sha256({file}, out.data());
  return out;
}

// Hashes the password's SHA-256 followed by the key file's key; swapping them would give another
// result. An absent password adds nothing, while one that is present but empty still adds 32
// bytes.
Result<base::SecretArray<32>> composite_key(const std::optional<base::SecretString>& password,
                                            std::optional<Bytes> key_file) {
  base::SecretBytes parts;
  if (password) {
    parts.resize(32);
    sha256({password->bytes()}, parts.data());
  }
  if (key_file) {
    TOVARN_TRY(key, key_file_key(*key_file));
    parts.insert(parts.end(), key.begin(), key.end());
  }
  base::SecretArray<32> out;
  sha256({parts}, out.data());
  return out;
}

// ---- Header -----------------------------------------------------------------------------------

Result<Header> read_header(Bytes file) {
  // After the signatures and the version come fields of id, size and data, up to kEnd. Fields may
  // come in any order, so the checks that involve several of them wait until after the loop.
  Reader in(file);
  auto sig1 = in.number<std::uint32_t>();
  auto sig2 = in.number<std::uint32_t>();
  if (!sig1 || *sig1 != kSignature1) {
    if (sig1 && !sig2) return damaged(std::string(kTruncated));
    return damaged("this is not a KeePass database");
  }
  if (!sig2) return damaged(std::string(kTruncated));
  if (*sig2 == kKeePass1Signature2)
    return damaged("KeePass 1 databases (.kdb) are not supported; save it as KDBX first");
  if (*sig2 == kPreReleaseSignature2)
    return damaged("databases of KeePass 2 pre-releases are not supported");
  if (*sig2 != kSignature2) return damaged("this is not a KeePass database");
  auto version = in.number<std::uint32_t>();
  if (!version) return damaged(std::string(kTruncated));
  Header h;
  // The major version is the upper half of the number: 0x00040001 is version 4.1.
  h.major = static_cast<std::uint16_t>(*version >> 16);
  if (h.major != 3 && h.major != 4)
    return damaged("KDBX version " + std::to_string(h.major) + "." +
                   std::to_string(*version & 0xFFFF) + " is not supported");
  bool v4 = h.major == 4;
  bool have_cipher = false, have_seed = false, have_iv = false, have_compression = false;
  bool have_kdf = false, have_start = false, have_rounds = false;
  std::optional<Uuid> twofish;
  for (;;) {
    auto id = in.number<std::uint8_t>();
    if (!id) return damaged(std::string(kTruncated));
    std::optional<std::uint64_t> size;
    // Field sizes take 32 bits in version 4 and 16 in version 3. The wrong width would misplace
    // everything that follows.
    if (v4) {
      size = in.number<std::uint32_t>();
    } else {
      size = in.number<std::uint16_t>();
    }
    if (!size) return damaged(std::string(kTruncated));
    auto data = in.take(*size);
    if (!data) return damaged(std::string(kTruncated));
    bool ok = true;
    switch (*id) {
      case kEnd:
        break;
      case kCipherId: {
        Uuid u{};
        ok = copy_exact(*data, u);
        if (u == kAesCipher) {
          h.cipher = Cipher::Aes256;
        } else if (u == kChaCha20Cipher) {
          h.cipher = Cipher::ChaCha20;
        } else if (u == kTwofishCipher) {
          return damaged("the Twofish cipher is not supported");
        } else {
          return damaged("the database's cipher is not supported");
        }
        have_cipher = true;
        break;
      }
      case kCompression:
        ok = data->size() == 4 && le(*data) <= 1;
        // 0 means no compression and 1 gzip. A larger value gets its own message, while a field of
        // the wrong size falls through to the general one.
        if (data->size() == 4 && le(*data) > 1) return damaged("the compression is not supported");
        h.gzip = ok && le(*data) == 1;
        have_compression = true;
        break;
      case kMasterSeed:
        ok = copy_exact(*data, h.master_seed);
        have_seed = true;
        break;
      case kEncryptionIv:
        // The right length depends on the cipher, whose field may come later, so both lengths are
        // taken here and compared with the cipher after the loop.
        ok = data->size() == 16 || data->size() == 12;
        if (ok) std::copy(data->begin(), data->end(), h.iv.begin());
        h.iv_size = data->size();
        have_iv = true;
        break;
      case kTransformSeed:
        if (v4) break;
        // Version 3 has no parameter dictionary; its seed and rounds fill the same Kdf, so
        // transform_key need not know the version.
        h.kdf.kind = Kdf::Kind::Aes;
        h.kdf.seed.assign(data->begin(), data->end());
        ok = data->size() == 32;
        break;
      case kTransformRounds:
        if (v4) break;
        ok = data->size() == 8;
        h.kdf.rounds = le(*data);
        have_rounds = true;
        break;
      case kProtectedStreamKey:
        if (!v4) h.inner_key.assign(data->begin(), data->end());
        break;
      case kStreamStartBytes:
        if (v4) break;
        ok = copy_exact(*data, h.start_bytes);
        have_start = true;
        break;
      case kInnerRandomStreamId: {
        if (v4) break;
        ok = data->size() == 4;
        if (!ok) break;
        TOVARN_TRY(c, inner_cipher(le(*data)));
        h.inner = c;
        break;
      }
      case kKdfParameters: {
        if (!v4) break;
        TOVARN_TRY(kdf, read_kdf(*data));
        h.kdf = std::move(kdf);
        have_kdf = true;
        break;
      }
      default:
        break;  // comments, public custom data
    }
    if (!ok) return damaged("the header is damaged");
    // The break inside the switch leaves just the switch, so the loop needs this second test.
    if (*id == kEnd) break;
  }
  if (!v4) {
    // Seed and rounds together stand in for the parameter dictionary, which lets the check below
    // serve both versions. The start bytes are required because they are how version 3 reveals a
    // wrong key.
    have_kdf = have_rounds && h.kdf.seed.size() == 32;
    if (!have_start || (h.inner != InnerCipher::None && h.inner_key.empty()))
      return damaged("the header is incomplete");
  }
  if (!have_cipher || !have_seed || !have_iv || !have_compression || !have_kdf)
    return damaged("the header is incomplete");
  if (h.iv_size != (h.cipher == Cipher::Aes256 ? 16U : 12U))
    return damaged("the header is damaged");
  // The offset just past the end field: open hashes the bytes before it and finds the payload
  // after it.
  h.size = in.at();
  TOVARN_TRY_VOID(check_caps(h.kdf));
  return h;
}

// ---- Key derivation ---------------------------------------------------------------------------

Result<base::SecretArray<32>> transform_key(const Kdf& kdf,
                                            const base::SecretArray<32>& composite) {
  base::SecretArray<32> out;
  if (kdf.kind == Kdf::Kind::Aes) {
    // The 32 bytes are two AES blocks, encrypted in place once per round with the seed as key. ECB
    // keeps the halves independent, and the SHA-256 at the end joins them.
    base::SecretArray<32> block = composite;
    EvpCipher c;
    int len = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_ecb(), nullptr, kdf.seed.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(c.ctx, 0) != 1)
      return damaged("the key derivation failed");
    for (std::uint64_t i = 0; i < kdf.rounds; ++i)
      EVP_EncryptUpdate(c.ctx, block.data(), &len, block.data(), 32);
    sha256({block.view()}, out.data());
    return out;
  }
  argon2_context ctx{};
  // libargon2 takes non-const pointers; it only reads them.
  base::SecretArray<32> pwd = composite;
  base::SecretBytes salt = kdf.seed, secret = kdf.secret, assoc = kdf.assoc;
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = pwd.data();
  ctx.pwdlen = 32;
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(std::min<std::size_t>(salt.size(), UINT32_MAX));
  ctx.secret = secret.empty() ? nullptr : secret.data();
  ctx.secretlen = static_cast<std::uint32_t>(std::min<std::size_t>(secret.size(), UINT32_MAX));
  ctx.ad = assoc.empty() ? nullptr : assoc.data();
  ctx.adlen = static_cast<std::uint32_t>(std::min<std::size_t>(assoc.size(), UINT32_MAX));
  ctx.t_cost = static_cast<std::uint32_t>(std::min<std::uint64_t>(kdf.passes, UINT32_MAX));
  // The file gives the memory in bytes while Argon2 counts KiB: 67108864 becomes 65536.
  ctx.m_cost = static_cast<std::uint32_t>(kdf.memory / 1024);
  // Lanes are part of the result and must be the file's number; threads affect the speed alone.
  ctx.lanes = kdf.lanes;
  ctx.threads = kdf.lanes;
  ctx.version = kdf.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, kdf.kind == Kdf::Kind::Argon2d ? Argon2_d : Argon2_id);
  // check_caps sets upper limits on the costs. Values that are too small, such as zero passes or a
  // very short salt, are refused by libargon2 here, and its reason is passed on.
  if (rc != ARGON2_OK)
    return damaged(std::string("its Argon2 parameters are refused: ") + argon2_error_message(rc));
  return out;
}

// ---- Inner stream -----------------------------------------------------------------------------

InnerStream::InnerStream(InnerCipher cipher, Bytes key) : cipher_(cipher) {
  // Salsa20 uses the key's SHA-256 with the fixed nonce. ChaCha20 takes both from the key's
  // SHA-512: bytes 0 to 31 are the key, 32 to 43 the nonce, and the last 20 go unused.
  if (cipher_ == InnerCipher::Salsa20) {
    sha256({key}, key_.data());
    std::copy(kSalsaNonce.begin(), kSalsaNonce.end(), nonce_.begin());
  } else if (cipher_ == InnerCipher::ChaCha20) {
    base::SecretArray<64> hash;
    sha512({key}, hash.data());
    std::copy_n(hash.data(), 32, key_.data());
    std::copy_n(hash.data() + 32, 12, nonce_.begin());
  }
}

// One keystream runs on across calls, so protected values must be passed in the order they were
// encrypted, each exactly once; skipping one garbles those after it. From a fresh stream, a value
// of 10 bytes and then one of 60 use up the first 64-byte block and 6 bytes of the next.
void InnerStream::apply(std::span<std::uint8_t> bytes) {
  if (cipher_ == InnerCipher::None) return;
  for (std::uint8_t& b : bytes) {
    if (used_ == 64) {
      // XOR with zeros leaves the bare keystream, and counter_ selects which 64-byte block of it.
      std::fill_n(block_.data(), 64, 0);
      if (cipher_ == InnerCipher::Salsa20)
        crypto_stream_salsa20_xor_ic(block_.data(), block_.data(), 64, nonce_.data(), counter_,
                                     key_.data());
      else
        crypto_stream_chacha20_ietf_xor_ic(block_.data(), block_.data(), 64, nonce_.data(),
                                           static_cast<std::uint32_t>(counter_), key_.data());
      ++counter_;
      used_ = 0;
    }
    b ^= block_.data()[used_++];
  }
}

// ---- Stages after decryption ------------------------------------------------------------------

Result<base::SecretBytes> read_hashed_blocks(Bytes bytes) {
  // Blocks hold an index counting up from 0, a SHA-256, a size and the data. The hash has no key,
  // so it finds damage but says nothing about the password.
  Reader in(bytes);
  base::SecretBytes out;
  for (std::uint32_t index = 0;; ++index) {
    auto at = in.number<std::uint32_t>();
    auto hash = in.take(32);
    auto size = in.number<std::uint32_t>();
    if (!at || !hash || !size) return damaged(std::string(kTruncated));
    if (*at != index) return damaged("the blocks of the database are out of order");
    if (*size > 0x7FFFFFFF) return damaged("a block's size is out of range");
    auto data = in.take(*size);
    if (!data) return damaged(std::string(kTruncated));
    // The end block carries zeros in place of a hash. The SHA-256 of no data is not zero, so this
    // case has to be handled before the comparison below.
    if (*size == 0) {
      if (std::any_of(hash->begin(), hash->end(), [](std::uint8_t b) { return b != 0; }))
        return damaged("a block of the database is damaged");
      break;
    }
    std::array<std::uint8_t, 32> want{};
    sha256({*data}, want.data());
    if (!std::equal(want.begin(), want.end(), hash->begin()))
      return damaged("a block of the database is damaged");
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

// The buffer starts at twice the input, at least 4096 bytes and at most cap, and doubles when
// full: 1000 bytes of input start with 4096 and go on to 8192 if cap allows. The cap bounds the
// memory that a small, highly compressed input can claim.
Result<base::SecretBytes> gunzip(Bytes bytes, std::size_t cap) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer and verify the
  // trailer's checksum.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return damaged("gzip could not start");
  // Set up after inflateInit2 has succeeded, so that the returns below all release zlib's state.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  base::SecretBytes out(std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 4096), cap));
  z.next_in = const_cast<std::uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() >= cap) return damaged("it is larger than 512 MiB when unpacked");
      out.resize(std::min(cap, out.size() * 2));
    }
    // Set again on each turn, because resize may have moved the buffer.
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - have, UINT32_MAX));
    uInt before = z.avail_out;
    int rc = inflate(&z, Z_NO_FLUSH);
    have += before - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR means that no progress was possible. With the input used up the stream lacks its
    // end; otherwise it is no fault in the data and the loop goes on.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) return damaged("the compressed data is cut short");
    if (rc != Z_BUF_ERROR) return damaged("the compressed data is damaged");
  }
  out.resize(have);
  return out;
}

// In version 3 the hashed blocks wrap the gzip data, so they come off first, and the inner stream
// is set up from the outer header. In version 4 the blocks were removed before decryption, and the
// inner header lies within the compressed data, so gunzip has to run before read_inner.
Result<Database> read_plaintext(const Header& header, Bytes plaintext) {
  if (header.major == 3) {
    TOVARN_TRY(blocks, read_hashed_blocks(plaintext));
    if (header.gzip) {
      TOVARN_TRY(xml, gunzip(blocks));
      blocks = std::move(xml);
    }
    InnerStream stream(header.inner, header.inner_key);
    return read_xml(std::move(blocks), stream);
  }
  if (!header.gzip) return read_inner(plaintext);
  TOVARN_TRY(unpacked, gunzip(plaintext));
  return read_inner(unpacked);
}

Result<Database> open(Bytes file, const base::SecretArray<32>& composite) {
  TOVARN_TRY(header, read_header(file));
  Bytes rest = file.subspan(header.size);
  const std::unexpected<Failure> wrong_key(Failure{Failure::Kind::WrongKey, {}});
  if (header.major == 4) {
    // A version 4 header is followed by its 32-byte SHA-256 and its 32-byte HMAC; the data blocks
    // start at 64.
    if (rest.size() < 64) return damaged(std::string(kTruncated));
    std::array<std::uint8_t, 32> hash{};
    // This hash needs no key, so a mismatch is damage whatever the password. Checking it first
    // spares the slow derivation and lets a failed HMAC further down be put down to the key.
    sha256({file.first(header.size)}, hash.data());
    if (!std::equal(hash.begin(), hash.end(), rest.begin()))
      return damaged("the header is damaged");
  }
  TOVARN_TRY(transformed, transform_key(header.kdf, composite));
  base::SecretArray<32> key;
  sha256({header.master_seed, transformed.view()}, key.data());
  if (header.major == 3) {
    if (!start_bytes_match(header, key, rest)) {
      // start_bytes_match also returns false for fewer than 32 bytes, so the size decides between
      // a cut file and a wrong key.
      if (rest.size() < 32) return damaged(std::string(kTruncated));
      return wrong_key;
    }
    TOVARN_TRY(plain, decrypt(header, key, rest));
    // The first 32 plain bytes are the start bytes compared above; the hashed blocks begin after
    // them.
    return read_plaintext(header, std::span(plain).subspan(32));
  }
  base::SecretArray<64> hmac_key;
  {
    std::array<std::uint8_t, 1> one = {1};
    // The same two inputs as for the cipher key, but with a trailing byte 1 and SHA-512, which
    // keeps the two keys apart.
    sha512({header.master_seed, transformed.view(), one}, hmac_key.data());
  }
  {
    base::SecretArray<64> header_key;
    std::array<std::uint8_t, 8> index{};
    // Data blocks count up from 0, so the largest index gives the header a key that no block
    // shares.
    put_le<8>(index.data(), UINT64_MAX);
    sha512({index, hmac_key.view()}, header_key.data());
    std::array<std::uint8_t, 32> mac{};
    hmac_sha256(header_key.view(), {file.first(header.size)}, mac.data());
    if (sodium_memcmp(mac.data(), rest.data() + 32, 32) != 0) return wrong_key;
  }
  // The blocks are authenticated before a byte of them is decrypted, so damage is reported as a
  // bad block and not as a padding error.
  TOVARN_TRY(cipher_text, read_hmac_blocks(rest.subspan(64), hmac_key));
  TOVARN_TRY(plain, decrypt(header, key, cipher_text));
  return read_plaintext(header, plain);
}

}  // namespace tovarn::import::kdbx::format
