#pragma once
// SVG icons and RGBA pictures as views hand them to the toolkit.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovarn::ui {

// A self-contained SVG document, drawn in one tint colour at any size. Copies share the text;
// the id is a hash of the text, so two icons with the same document are the same icon.
class Icon {
 public:
  Icon() = default;
  static Icon svg(std::string_view document);

  [[nodiscard]] bool empty() const { return !data_; }
  [[nodiscard]] std::uint64_t id() const { return data_ ? data_->id : 0; }
  [[nodiscard]] std::string_view document() const {
    return data_ ? std::string_view(data_->document) : std::string_view();
  }
  friend bool operator==(const Icon& a, const Icon& b) { return a.id() == b.id(); }

 private:
  struct Data {
    std::string document{};
    std::uint64_t id{};
  };
  std::shared_ptr<const Data> data_{};
};

// Pixels, four bytes each (red, green, blue, straight alpha), rows from the top, exactly
// width × height × 4 bytes in a shared buffer.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels{};

  [[nodiscard]] bool empty() const { return !pixels || width == 0 || height == 0; }
  // Same picture: the same buffer.
  friend bool operator==(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
  }
};

// The toolkit's own icons, 24 × 24 stroked outlines.
namespace icons {
const Icon& eye();
const Icon& eye_off();
const Icon& close();
const Icon& menu();
const Icon& search();
const Icon& info();
const Icon& success();
const Icon& warning();
const Icon& error();
}  // namespace icons

}  // namespace tovarn::ui
