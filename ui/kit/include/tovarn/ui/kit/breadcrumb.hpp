#pragma once
// A breadcrumb: the trail of places down to where the user is, each one a step back up.
//
// The owner keeps the `Breadcrumb`, hands it new crumbs only when the trail changed (so an
// unchanged trail keeps its widgets), builds it every frame and reads the chosen crumbs in its
// update:
//
//   Breadcrumb trail("Folder");
//   ...view:   if (trail.crumbs() != names) trail.set_crumbs(names);
//              trail.view(b, row);
//   ...update: for (std::size_t i : trail.events(state, events)) go_to(places[i]);
//
// Every crumb can be chosen, the last one too (choosing where one is changes nothing, which is
// the owner's to decide). The label names the whole trail: it is the trail's tooltip.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

// The key of crumb `index` under the trail's row; the crumb is a flat button.
Key crumb_key(std::size_t index);

class Breadcrumb {
 public:
  explicit Breadcrumb(std::string label = {}, std::vector<std::string> crumbs = {});

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const std::vector<std::string>& crumbs() const { return crumbs_; }
  void set_crumbs(std::vector<std::string> crumbs) { crumbs_ = std::move(crumbs); }

  // Builds the trail under `parent`: the crumbs in order with a "›" between them, the last one
  // in bold, going on to further lines when it does not fit. Returns the trail's row.
  WidgetId view(Builder& b, WidgetId parent, const Style& style = {});

  // The index of each crumb chosen in this frame, in event order. Nothing when the view did not
  // build the trail in the last frame.
  [[nodiscard]] std::vector<std::size_t> events(const WindowState& state,
                                                std::span<const Event> events) const;

 private:
  std::string label_;
  std::vector<std::string> crumbs_;
  std::vector<WidgetId> drawn_{};  // the crumbs' buttons as last built
  WidgetId row_{};
  std::uint64_t built_frame_ = 0;
};

}  // namespace tovarn::ui
