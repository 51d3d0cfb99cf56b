// Feeds arbitrary bytes, as another program's copy, to the kind and secret tests: nothing may
// crash, a text that reads as a colour is a Color clip of those channels, and a colour's hex
// text reads back as the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "tovarn/clips/kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::clips;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kind::looks_secret(text);
  auto clip_kind = kind::detect(content::Text{tovarn::base::SecretString(text)});
  auto rich = kind::detect(content::Rich{tovarn::base::SecretString(text), {}});
  if (!std::holds_alternative<kind::RichText>(rich)) std::abort();
  auto rgba = kind::parse_color(text);
  if (rgba) {
    for (float channel : *rgba)
      if (!(channel >= 0 && channel <= 1)) std::abort();
    auto* color = std::get_if<kind::Color>(&clip_kind);
    if (!color || color->rgba != *rgba) std::abort();
    auto hex = kind::color_hex(*rgba);
    auto again = kind::parse_color(hex);
    if (!again || kind::color_hex(*again) != hex) std::abort();
  }
  return 0;
}
