// Feeds arbitrary text to the transforms that read outside formats: links, Base64, URL coding and
// JSON. None may crash; JSON that reads must compact to the same text before and after
// formatting, and what the encoders write must decode to the text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovarn/clips/transform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::clips;
  using transform::Transform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)transform::apply(Transform::RemoveTracking, text);
  (void)transform::apply(Transform::DecodeBase64, text);
  (void)transform::apply(Transform::DecodeUrl, text);

  auto compact = transform::apply(Transform::CompactJson, text);
  auto formatted = transform::apply(Transform::FormatJson, text);
  if (compact.has_value() != formatted.has_value() &&
      !(compact && formatted.error() == transform::kJsonTooLarge))
    std::abort();
  if (compact) {
    auto again = transform::apply(Transform::CompactJson, compact->view());
    if (!again || *again != *compact) std::abort();
  }
  if (formatted) {
    auto compacted = transform::apply(Transform::CompactJson, formatted->view());
    if (!compacted || *compacted != *compact) std::abort();
    auto again = transform::apply(Transform::FormatJson, formatted->view());
    if (!again || *again != *formatted) std::abort();
  }

  // Both decoders take exactly the UTF-8 texts back, the empty one aside (no Base64).
  auto url = transform::apply(Transform::EncodeUrl, text);
  auto base64 = transform::apply(Transform::EncodeBase64, text);
  if (!url || !base64) std::abort();
  auto from_url = transform::apply(Transform::DecodeUrl, url->view());
  auto from_base64 = transform::apply(Transform::DecodeBase64, base64->view());
  if (from_url && *from_url != text) std::abort();
  if (from_base64 && *from_base64 != text) std::abort();
  if (!text.empty() && from_url.has_value() != from_base64.has_value()) std::abort();
  return 0;
}
