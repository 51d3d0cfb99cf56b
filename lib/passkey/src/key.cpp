#include "tovarn/passkey/key.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <variant>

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

// The named curve P-256 as a DER object identifier, tag and length included.
constexpr std::array<std::uint8_t, 10> kP256Oid = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                                   0xCE, 0x3D, 0x03, 0x01, 0x07};

// One DER element: its tag and its content.
struct Element {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
};

// Reads DER elements one after another from a buffer; definite lengths up to 65535 only, which
// is all a P-256 key needs.
class DerReader {
 public:
  explicit DerReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] bool next_is(std::uint8_t tag) const { return !rest_.empty() && rest_[0] == tag; }

  std::optional<Element> read(std::uint8_t tag) {
    if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
    std::size_t length = rest_[1];
    std::size_t head = 2;
    if (length == 0x81 || length == 0x82) {
      const std::size_t bytes = length - 0x80;
      if (rest_.size() < 2 + bytes) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | rest_[2 + i];
      head += bytes;
    } else if (length > 0x7F) {
      return std::nullopt;
    }
    if (rest_.size() - head < length) return std::nullopt;
    const Element element{tag, rest_.subspan(head, length)};
    rest_ = rest_.subspan(head + length);
    return element;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

// The parts of an ECPrivateKey (RFC 5915) that a P-256 key needs. `point` is empty when the
// document leaves the public point out.
struct EcPrivateKey {
  std::span<const std::uint8_t> scalar;
  std::span<const std::uint8_t> point;
};

std::variant<EcPrivateKey, std::string> read_ec_private_key(std::span<const std::uint8_t> der) {
  const std::string malformed = "malformed EC private key";
  DerReader outer(der);
  const auto sequence = outer.read(0x30);
  if (!sequence || !outer.empty()) return malformed;
  DerReader in(sequence->content);
  const auto version = in.read(0x02);
  if (!version || version->content.size() != 1 || version->content[0] != 1) return malformed;
  const auto scalar = in.read(0x04);
  if (!scalar || scalar->content.empty() || scalar->content.size() > 32) return malformed;
  EcPrivateKey key{scalar->content, {}};
  if (in.next_is(0xA0)) {
    const auto parameters = in.read(0xA0);
    if (!parameters) return malformed;
    if (!std::ranges::equal(parameters->content, kP256Oid)) return std::string("not a P-256 key");
  }
  if (in.next_is(0xA1)) {
    const auto wrapped = in.read(0xA1);
    if (!wrapped) return malformed;
    DerReader bits(wrapped->content);
    const auto bit_string = bits.read(0x03);
    // The point's BIT STRING has no unused bits.
    if (!bit_string || !bits.empty() || bit_string->content.size() < 2 ||
        bit_string->content[0] != 0)
      return malformed;
    key.point = bit_string->content.subspan(1);
  }
  if (!in.empty()) return malformed;
  return key;
}

// The algorithm must be id-ecPublicKey on the named curve P-256.
std::optional<std::string> check_algorithm(const PKCS8_PRIV_KEY_INFO* info) {
  const ASN1_OBJECT* algorithm = nullptr;
  const X509_ALGOR* identifier = nullptr;
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, &identifier, info) != 1)
    return openssl::take_reason();
  if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) return "not an EC key";
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, identifier);
  if (type != V_ASN1_OBJECT ||
      OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(value)) != NID_X9_62_prime256v1)
    return "not a P-256 key";
  return std::nullopt;
}

// The uncompressed public point of `scalar`, for documents that leave it out.
std::optional<PublicPoint> derive_point(const BIGNUM* scalar) {
  const std::unique_ptr<EC_GROUP, openssl::Deleter<EC_GROUP_free>> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) return std::nullopt;
  const std::unique_ptr<EC_POINT, openssl::Deleter<EC_POINT_free>> point(EC_POINT_new(group.get()));
  PublicPoint out{};
  if (!point || EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                         out.size(), nullptr) != out.size())
    return std::nullopt;
  return out;
}

// Writes one coordinate of the public point, big-endian and padded to 32 bytes.
bool read_coordinate(EVP_PKEY* pkey, const char* name, std::span<std::uint8_t, 32> out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1) return false;
  const openssl::Bignum value(raw);
  return BN_bn2binpad(value.get(), out.data(), static_cast<int>(out.size())) == 32;
}

bool read_point(EVP_PKEY* pkey, PublicPoint& point) {
  point[0] = 0x04;
  return read_coordinate(pkey, OSSL_PKEY_PARAM_EC_PUB_X, std::span(point).subspan<1, 32>()) &&
         read_coordinate(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, std::span(point).subspan<33, 32>());
}

void append(base::SecretBytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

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

void append_u16(std::vector<std::uint8_t>& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

}  // namespace

void PasskeyKey::Free::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

PasskeyKey::PasskeyKey(base::SecretBytes pkcs8, std::unique_ptr<evp_pkey_st, Free> evp,
                       const PublicPoint& point)
    : pkcs8_(std::move(pkcs8)), evp_(std::move(evp)), public_point_(point) {}

PasskeyKey::~PasskeyKey() = default;

// OpenSSL 3.0's generic decoder (EVP_PKCS82PKEY) spends about a millisecond setting itself up
// for every key; its ASN.1 parser reads the document and the key is built from its parts, which
// is some twenty times quicker for a sign-in.
Result<PasskeyKey> load_key(std::span<const std::uint8_t> pkcs8) {
  if (pkcs8.size() > static_cast<std::size_t>(LONG_MAX)) return key_load_error("too long");
  ERR_clear_error();
  const unsigned char* at = pkcs8.data();
  const openssl::Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(pkcs8.size())));
  if (!info) return key_load_error(openssl::take_reason());
  // The stored bytes are the document: anything after it would be stored with it.
  if (at != pkcs8.data() + pkcs8.size()) return key_load_error("bytes after the key");
  if (auto refused = check_algorithm(info.get())) return key_load_error(std::move(*refused));

  const unsigned char* inner = nullptr;
  int inner_size = 0;
  if (PKCS8_pkey_get0(nullptr, &inner, &inner_size, nullptr, info.get()) != 1 || inner_size < 0)
    return key_load_error(openssl::take_reason());
  const auto parts = read_ec_private_key({inner, static_cast<std::size_t>(inner_size)});
  if (const auto* refused = std::get_if<std::string>(&parts)) return key_load_error(*refused);
  const auto& ec = std::get<EcPrivateKey>(parts);

  const openssl::SecretBignum scalar(BN_secure_new());
  if (!scalar ||
      BN_bin2bn(ec.scalar.data(), static_cast<int>(ec.scalar.size()), scalar.get()) == nullptr)
    return key_load_error(openssl::take_reason());
  PublicPoint derived{};
  std::span<const std::uint8_t> point = ec.point;
  if (point.empty()) {
    const auto computed = derive_point(scalar.get());
    if (!computed) return key_load_error(openssl::take_reason());
    derived = *computed;
    point = derived;
  }

  const std::unique_ptr<OSSL_PARAM_BLD, openssl::Deleter<OSSL_PARAM_BLD_free>> build(
      OSSL_PARAM_BLD_new());
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1)
    return key_load_error(openssl::take_reason());
  // The scalar is a secure number, so the builder puts its copy in a block that OSSL_PARAM_free
  // clears.
  const std::unique_ptr<OSSL_PARAM, openssl::Deleter<OSSL_PARAM_free>> params(
      OSSL_PARAM_BLD_to_param(build.get()));
  const std::unique_ptr<EVP_PKEY_CTX, openssl::Deleter<EVP_PKEY_CTX_free>> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return key_load_error(openssl::take_reason());
  std::unique_ptr<evp_pkey_st, PasskeyKey::Free> pkey(raw);

  // An uncompressed point is taken as it stands (the import checked it lies on the curve); a
  // compressed one is read back.
  PublicPoint public_point{};
  if (point.size() == public_point.size() && point[0] == 0x04) {
    std::ranges::copy(point, public_point.begin());
  } else if (!read_point(pkey.get(), public_point)) {
    return key_load_error(openssl::take_reason());
  }
  return PasskeyKey(base::SecretBytes(pkcs8.begin(), pkcs8.end()), std::move(pkey), public_point);
}

// The document is written here byte for byte, in the one form a new key has; OpenSSL's encoder
// would cost more than the key generation itself.
Result<PasskeyKey> generate_key() {
  ERR_clear_error();
  // Key generation fails only when the random generator cannot be seeded.
  const openssl::Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!pkey) {
    ERR_clear_error();
    return std::unexpected(PasskeyError::Random{});
  }
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
    return key_load_error(openssl::take_reason());
  const openssl::SecretBignum scalar(raw);
  PublicPoint point{};
  std::size_t point_size = 0;
  if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                      point.size(), &point_size) != 1 ||
      point_size != point.size() || point[0] != 0x04)
    return key_load_error(openssl::take_reason());

  base::SecretBytes der;
  der.reserve(kPkcs8Size);
  append(der, {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE,
               0x3D, 0x02, 0x01});
  der.insert(der.end(), kP256Oid.begin(), kP256Oid.end());
  append(der, {0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20});
  der.resize(der.size() + 32);
  if (BN_bn2binpad(scalar.get(), der.data() + der.size() - 32, 32) != 32)
    return key_load_error(openssl::take_reason());
  append(der, {0xA1, 0x44, 0x03, 0x42, 0x00});
  der.insert(der.end(), point.begin(), point.end());
  base::expects(der.size() == kPkcs8Size, "a new key's document is 138 bytes");
  return load_key(der);
}

Result<std::vector<std::uint8_t>> new_credential_id() {
  std::vector<std::uint8_t> id(kCredentialIdSize);
  if (!base::random_bytes(id)) return std::unexpected(PasskeyError::Random{});
  return id;
}

void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t number) {
  base::expects(major <= 7, "a CBOR major type is 0 to 7");
  const auto type = static_cast<std::uint8_t>(major << 5);
  int bytes = 0;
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
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
}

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

  std::vector<std::uint8_t> attestation;
  attestation.reserve(30 + auth_data.size());
  Cbor::map({{Cbor::text("fmt"), Cbor::text("none")},
             {Cbor::text("attStmt"), Cbor::map({})},
             {Cbor::text("authData"), Cbor::bytes(auth_data)}})
      .encode(attestation);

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
