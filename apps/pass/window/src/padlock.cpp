/*
 * Builds the outline padlock icon as SVG text. Frame and body are the same in both states; the
 * shackle path differs, and when open it stops short of the body.
 */
#include "tovarn/pass/padlock.hpp"

namespace tovarn::pass {

std::string padlock_svg(bool open) {
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
      R"(fill="none" stroke="black" stroke-width="2" stroke-linecap="round" )"
      R"(stroke-linejoin="round"><rect x="5" y="11" width="14" height="10" rx="2"/><path d=")";
  svg += open ? "M8 11V7.5a4 4 0 0 1 7.75-1.4" : "M8 11V7.5a4 4 0 0 1 8 0V11";
  svg += R"("/></svg>)";
  return svg;
}

ui::Icon padlock_icon(bool open) {
  return ui::Icon::svg(padlock_svg(open));
}

}  // namespace tovarn::pass
