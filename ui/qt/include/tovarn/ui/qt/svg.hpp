#pragma once
// Rasterises an SVG document into a square RGBA picture (window and app icons).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tovarn/ui/icon.hpp"

namespace tovarn::ui::qt {

// The document stretched to fill `size` × `size` pixels, straight alpha. Errors: "the icon is
// not valid SVG: {}" and "no picture {} pixels square". Nothing outside the document is loaded.
// Needs a QGuiApplication (or QApplication).
std::expected<RgbaImage, std::string> render_svg_icon(std::span<const std::uint8_t> document,
                                                      std::uint32_t size);

}  // namespace tovarn::ui::qt
