/*
 * Makes, loads and describes P-256 passkey keys. Both a stored document and a freshly generated
 * one go through `load_key`, the one place that checks the curve, reads the public point and
 * builds a `PasskeyKey`. `create_credential` then turns that point into a COSE key, places it in
 * the authenticator data, and wraps those bytes in the CBOR attestation object. OpenSSL's error
 * queue belongs to the thread, so `load_key` and `generate_key` clear it before they start and
 * leave it empty when they fail.
 */
#include "tovarn/passkey/key.hpp"

#include <openssl/core_names.h>

#include <climits>

#include "openssl.hpp"
#include "tovarn/base/check.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/passkey/webauthn.hpp"

namespace tovarn::passkey::key {

namespace {

// SubjectPublicKeyInfo of a P-256 key up to its BIT STRING's content: the point follows.
constexpr std::array<std::uint8_t, 26> kSpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// User present, user verified, backup eligible, backed up, attested credential data included.
constexpr std::uint8_t kCreateFlags = 0x5D;

// COSE key labels and the values this system writes for them.
constexpr std::int64_t kKeyType = 1, kAlgorithm = 3, kCurve = -1, kX = -2, kY = -3;
constexpr std::int64_t kEc2 = 2, kEs256 = -7, kP256 = 1;

Result<PasskeyKey> key_load_error(std::string reason) {
  return std::unexpected(PasskeyError::KeyLoad{std::move(reason)});
}

// Writes one coordinate of the public point, big-endian and padded to 32 bytes.
bool read_coordinate(EVP_PKEY* pkey, const char* name, std::span<std::uint8_t, 32> out) {
  // A null pointer makes OpenSSL allocate the number, so it has to be owned, and freed, here.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1) return false;
  const openssl::Bignum value(raw);
  // Padding keeps the leading zero bytes of a small coordinate; a number too large for 32 bytes
  // gives -1 and so false.
  return BN_bn2binpad(value.get(), out.data(), static_cast<int>(out.size())) == 32;
}

// The key as a CBOR map of 77 bytes: one for the map head, two for each of the three small pairs,
// and 35 for each coordinate (label, two-byte head, 32 bytes). Relying parties expect this pair
// order, and `encode` does not sort.
std::vector<std::uint8_t> cose_key(const PublicPoint& point) {
  const auto x = std::span(point).subspan(1, 32);
  const auto y = std::span(point).subspan(33, 32);
  std::vector<std::uint8_t> out;
  out.reserve(77);
  Cbor::map({{Cbor::integer(kKeyType), Cbor::integer(kEc2)},
             {Cbor::integer(kAlgorithm), Cbor::integer(kEs256)},
             {Cbor::integer(kCurve), Cbor::integer(kP256)},
             {Cbor::integer(kX), Cbor::bytes(x)},
             {Cbor::integer(kY), Cbor::bytes(y)}})
      .encode(out);
  return out;
}

// Big-endian, so 16 becomes 00 10. Higher bits are dropped, which is why `create_credential`
// checks the length first.
void append_u16(std::vector<std::uint8_t>& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

}  // namespace

void PasskeyKey::Free::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

// Only `load_key` calls this, with three values that describe the same key.
PasskeyKey::PasskeyKey(base::SecretBytes pkcs8, std::unique_ptr<evp_pkey_st, Free> evp,
                       const PublicPoint& point)
    : pkcs8_(std::move(pkcs8)), evp_(std::move(evp)), public_point_(point) {}

PasskeyKey::~PasskeyKey() = default;

Result<PasskeyKey> load_key(std::span<const std::uint8_t> pkcs8) {
  // The parser takes its length as a `long`.
  if (pkcs8.size() > static_cast<std::size_t>(LONG_MAX)) return key_load_error("too long");
  ERR_clear_error();
  // The parser moves this pointer past what it read, which is how trailing bytes are found below.
  const unsigned char* at = pkcs8.data();
  const openssl::Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(pkcs8.size())));
  if (!info) return key_load_error(openssl::take_reason());
  // The stored bytes are the document: anything after it would be stored with it.
  if (at != pkcs8.data() + pkcs8.size()) return key_load_error("bytes after the key");
  std::unique_ptr<evp_pkey_st, PasskeyKey::Free> pkey(EVP_PKCS82PKEY(info.get()));
  if (!pkey) return key_load_error(openssl::take_reason());
  if (EVP_PKEY_is_a(pkey.get(), "EC") != 1) return key_load_error("not an EC key");
  char curve[32] = {};
  std::size_t curve_size = 0;
  // OpenSSL names P-256 "prime256v1". A failed lookup may queue an error, and the fixed text
  // replaces its reason, so the queue is emptied by hand.
  if (EVP_PKEY_get_group_name(pkey.get(), curve, sizeof curve, &curve_size) != 1 ||
      std::string_view(curve, curve_size) != SN_X9_62_prime256v1) {
    ERR_clear_error();
    return key_load_error("not a P-256 key");
  }
  // The point comes from the parsed key, not from the document, so a document without it still
  // yields one.
  PublicPoint point{};
  point[0] = 0x04;
  if (!read_coordinate(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, std::span(point).subspan<1, 32>()) ||
      !read_coordinate(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, std::span(point).subspan<33, 32>()))
    return key_load_error(openssl::take_reason());
  return PasskeyKey(base::SecretBytes(pkcs8.begin(), pkcs8.end()), std::move(pkey), point);
}

Result<PasskeyKey> generate_key() {
  ERR_clear_error();
  // Key generation fails only when the random generator cannot be seeded.
  const openssl::Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!pkey) {
    ERR_clear_error();
    return std::unexpected(PasskeyError::Random{});
  }
  // The new key is written out as PKCS#8 and read back, so it passes the same checks as a stored
  // one and its `pkcs8()` is exactly what a later load will see.
  const openssl::Pkcs8 info(EVP_PKEY2PKCS8(pkey.get()));
  if (!info) return key_load_error(openssl::take_reason());
  // The first call only measures. The second writes and moves the pointer it is given, hence the
  // separate `at`.
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (size <= 0) return key_load_error(openssl::take_reason());
  base::SecretBytes der(static_cast<std::size_t>(size));
  unsigned char* at = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &at) != size)
    return key_load_error(openssl::take_reason());
  return load_key(der);
}

Result<std::vector<std::uint8_t>> new_credential_id() {
  std::vector<std::uint8_t> id(kCredentialIdSize);
  if (!base::random_bytes(id)) return std::unexpected(PasskeyError::Random{});
  return id;
}

void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t number) {
  // A larger major type would lose its top bits in the shift: 8 << 5 is 256, which is 0 in a byte.
  base::expects(major <= 7, "a CBOR major type is 0 to 7");
  const auto type = static_cast<std::uint8_t>(major << 5);
  int bytes = 0;
  // The shortest form is chosen. Up to 23 the number sits in the first byte; beyond that the low
  // five bits, 24 to 27, say that 1, 2, 4 or 8 bytes follow. So 1000 under major type 4 is 99 03
  // e8.
  if (number <= 23) {
    out.push_back(static_cast<std::uint8_t>(type | number));
    return;
  }
  if (number <= 0xFF) {
    out.push_back(type | 24);
    bytes = 1;
  } else if (number <= 0xFFFF) {
    out.push_back(type | 25);
    bytes = 2;
  } else if (number <= 0xFFFFFFFF) {
    out.push_back(type | 26);
    bytes = 4;
  } else {
    out.push_back(type | 27);
    bytes = 8;
  }
  // Most significant byte first.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
}

// Negative numbers are stored as -1 - n under major type 1, so -7 becomes 6 and the byte 26.
// Written this way the subtraction cannot overflow, even for the smallest `int64_t`. A map's head
// counts pairs, not items, and nested values append to the same buffer.
void Cbor::encode(std::vector<std::uint8_t>& out) const {
  switch (kind) {
    case Kind::Integer:
      if (integer_value >= 0)
        cbor_head(out, 0, static_cast<std::uint64_t>(integer_value));
      else
        cbor_head(out, 1, static_cast<std::uint64_t>(-1 - integer_value));
      return;
    case Kind::Bytes:
      cbor_head(out, 2, bytes_value.size());
      out.insert(out.end(), bytes_value.begin(), bytes_value.end());
      return;
    case Kind::Text:
      cbor_head(out, 3, text_value.size());
      out.insert(out.end(), text_value.begin(), text_value.end());
      return;
    case Kind::Map:
      cbor_head(out, 5, pairs.size());
      for (const auto& [k, v] : pairs) {
        k.encode(out);
        v.encode(out);
      }
      return;
  }
}

NewCredential create_credential(const PasskeyKey& key, std::span<const std::uint8_t> credential_id,
                                std::string_view rp_id, std::string_view origin,
                                std::optional<std::string_view> top_origin,
                                std::span<const std::uint8_t> challenge) {
  base::expects(credential_id.size() <= 0xFFFF, "a credential id's length fits 16 bits");
  const auto cose = cose_key(key.public_point());

  std::vector<std::uint8_t> auth_data;
  // The fixed part is 55 bytes: hash 32, flags 1, counter 4, AAGUID 16, id length 2. With a
  // 16-byte id and the 77-byte key the total is 148.
  auth_data.reserve(55 + credential_id.size() + cose.size());
  const auto rp_hash =
      webauthn::sha256({reinterpret_cast<const std::uint8_t*>(rp_id.data()), rp_id.size()});
  auth_data.insert(auth_data.end(), rp_hash.begin(), rp_hash.end());
  auth_data.push_back(kCreateFlags);
  auth_data.insert(auth_data.end(), 4, 0);   // signature counter, never counted
  auth_data.insert(auth_data.end(), 16, 0);  // AAGUID
  append_u16(auth_data, credential_id.size());
  auth_data.insert(auth_data.end(), credential_id.begin(), credential_id.end());
  auth_data.insert(auth_data.end(), cose.begin(), cose.end());

  // This copies `auth_data`, so it has to come before the move into the result below.
  std::vector<std::uint8_t> attestation;
  attestation.reserve(30 + auth_data.size());
  Cbor::map({{Cbor::text("fmt"), Cbor::text("none")},
             {Cbor::text("attStmt"), Cbor::map({})},
             {Cbor::text("authData"), Cbor::bytes(auth_data)}})
      .encode(attestation);

  // 26 prefix bytes and the 65-byte point give 91. The prefix has fixed lengths inside, so it fits
  // only an uncompressed P-256 point.
  std::vector<std::uint8_t> spki(kSpkiPrefix.begin(), kSpkiPrefix.end());
  spki.insert(spki.end(), key.public_point().begin(), key.public_point().end());

  return NewCredential{
      .client_data_json = webauthn::client_data_json(true, challenge, origin, top_origin),
      .attestation_object = std::move(attestation),
      .authenticator_data = std::move(auth_data),
      .public_key_der = std::move(spki),
  };
}

}  // namespace tovarn::passkey::key
