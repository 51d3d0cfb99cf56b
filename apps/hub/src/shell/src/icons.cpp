// The hub's and the vault window's app icons: a rounded tile with a cream lid and body, the
// body's symbol cut out. The toolkit's SVG renderer ignores masks, so the cut-out is painted with
// the tile's own gradient in the tile's coordinates: the same pixels a hole would show.

#include "tovarn/hub/start.hpp"

namespace tovarn::hub {

#define TOVARN_TILE(TOP, DARK)                                                                       \
  R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">)" \
  R"(<defs><linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="4" x2="0" y2="124">)" \
  R"(<stop offset="0" stop-color=")" TOP R"("/><stop offset="1" stop-color=")" DARK R"("/>)"      \
  R"(</linearGradient></defs>)"                                                                   \
  R"(<rect x="4" y="4" width="120" height="120" rx="28" fill="url(#tile)"/>)"                    \
  R"(<rect x="38" y="20" width="52" height="13" rx="4" fill="#FFF8EE"/>)"                        \
  R"(<rect x="42" y="34" width="44" height="5" rx="2" fill="#FFF8EE"/>)"                         \
  R"(<g fill=")" DARK R"(" fill-opacity="0.35">)"                                                \
  R"(<rect x="47" y="23" width="2.5" height="7"/><rect x="55" y="23" width="2.5" height="7"/>)"  \
  R"(<rect x="63" y="23" width="2.5" height="7"/><rect x="71" y="23" width="2.5" height="7"/>)"  \
  R"(<rect x="79" y="23" width="2.5" height="7"/></g>)"                                          \
  R"(<rect x="30" y="44" width="68" height="64" rx="12" fill="#FBF0E0"/>)"

const std::string_view kHubIconSvg =
    TOVARN_TILE("#5A9969", "#356C47")
    R"(<g stroke="url(#tile)" stroke-width="4.14" stroke-linecap="round">)"
    R"(<line x1="64" y1="77" x2="64" y2="57.68"/><line x1="64" y1="77" x2="80.73" y2="86.66"/>)"
    R"(<line x1="64" y1="77" x2="47.27" y2="86.66"/></g>)"
    R"(<g fill="url(#tile)"><circle cx="64" cy="77" r="8.62"/><circle cx="64" cy="57.68" r="6.9"/>)"
    R"(<circle cx="80.73" cy="86.66" r="6.9"/><circle cx="47.27" cy="86.66" r="6.9"/></g>)"
    R"(</svg>)";

const std::string_view kPassIconSvg =
    TOVARN_TILE("#955E90", "#693865")
    R"(<g fill="url(#tile)"><circle cx="64" cy="71.48" r="12.88"/>)"
    R"(<polygon points="58.02,77 69.98,77 73.2,96.32 54.8,96.32"/></g>)"
    R"(</svg>)";

#undef TOVARN_TILE

}  // namespace tovarn::hub
