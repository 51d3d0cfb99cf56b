#pragma once
// Rasterises an SVG document into a square RGBA picture (window and app icons).

#include <cstdint>
#include <span>

#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/qt/error.hpp"

namespace tovarn::ui::qt {

// The document stretched to fill `size` × `size` pixels, straight alpha. Fails with InvalidSvg
// (the renderer's complaint as its cause) or PictureSize. Nothing outside the document is
// loaded. Needs a QGuiApplication (or QApplication).
[[nodiscard]] Result<RgbaImage> render_svg_icon(std::span<const std::uint8_t> document,
                                                std::uint32_t size);

}  // namespace tovarn::ui::qt
