// The hub's and the vault window's app icons: a rounded tile with a cream lid and body, the
// body's symbol cut out. The toolkit's SVG renderer ignores masks, so the cut-out is painted with
// the tile's own gradient in the tile's coordinates: the same pixels a hole would show.

#include "tovarn/hub/start.hpp"

namespace tovarn::hub {

#define TOVARN_TILE(TOP, DARK)                                                                             \
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">)svg"       \
  R"svg(<defs><linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="4" x2="0" y2="124">)svg" \
  R"svg(<stop offset="0" stop-color=")svg" TOP R"svg("/><stop offset="1" stop-color=")svg" DARK            \
  R"svg("/>)svg"                                                                                           \
  R"svg(</linearGradient></defs>)svg"                                                                      \
  R"svg(<rect x="4" y="4" width="120" height="120" rx="28" fill="url(#tile)"/>)svg"                        \
  R"svg(<rect x="38" y="20" width="52" height="13" rx="4" fill="#FFF8EE"/>)svg"                            \
  R"svg(<rect x="42" y="34" width="44" height="5" rx="2" fill="#FFF8EE"/>)svg"                             \
  R"svg(<g fill=")svg" DARK R"svg(" fill-opacity="0.35">)svg"                                              \
  R"svg(<rect x="47" y="23" width="2.5" height="7"/><rect x="55" y="23" width="2.5" height="7"/>)svg"      \
  R"svg(<rect x="63" y="23" width="2.5" height="7"/><rect x="71" y="23" width="2.5" height="7"/>)svg"      \
  R"svg(<rect x="79" y="23" width="2.5" height="7"/></g>)svg"                                              \
  R"svg(<rect x="30" y="44" width="68" height="64" rx="12" fill="#FBF0E0"/>)svg"

const std::string_view kHubIconSvg = TOVARN_TILE(
    "#5A9969",
    "#356C47") R"svg(<g stroke="url(#tile)" stroke-width="4.14" stroke-linecap="round">)svg"
               R"svg(<line x1="64" y1="77" x2="64" y2="57.68"/><line x1="64" y1="77" x2="80.73" y2="86.66"/>)svg"
               R"svg(<line x1="64" y1="77" x2="47.27" y2="86.66"/></g>)svg"
               R"svg(<g fill="url(#tile)"><circle cx="64" cy="77" r="8.62"/><circle cx="64" cy="57.68" r="6.9"/>)svg"
               R"svg(<circle cx="80.73" cy="86.66" r="6.9"/><circle cx="47.27" cy="86.66" r="6.9"/></g>)svg"
               R"svg(</svg>)svg";

const std::string_view kPassIconSvg = TOVARN_TILE(
    "#955E90", "#693865") R"svg(<g fill="url(#tile)"><circle cx="64" cy="71.48" r="12.88"/>)svg"
                          R"svg(<polygon points="58.02,77 69.98,77 73.2,96.32 54.8,96.32"/></g>)svg"
                          R"svg(</svg>)svg";

#undef TOVARN_TILE

}  // namespace tovarn::hub
