#pragma once
// A window's table from widget id to what the widget's events mean. The view binds while it
// builds; the update resolves the frame's events through the table into the window's actions.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {

template <class A>
struct Binding {
  // A click with the primary button yields a copy of the action, every time.
  struct Click {
    A action;
  };
  // A toggled event calls the function with the new on/off value.
  struct Toggle {
    std::function<std::optional<A>(bool)> fn{};
  };
  // A submitted event calls the function with the widget's current text.
  struct Submit {
    std::function<std::optional<A>(std::string_view)> fn{};
  };
  std::variant<Click, Toggle, Submit> kind{};

  static Binding click(A action) { return {Click{std::move(action)}}; }
  static Binding toggle(std::function<std::optional<A>(bool)> fn) {
    return {Toggle{std::move(fn)}};
  }
  static Binding submit(std::function<std::optional<A>(std::string_view)> fn) {
    return {Submit{std::move(fn)}};
  }
};

template <class A>
class ActionMap {
 public:
  ActionMap() = default;

  // A widget holds at most one binding of each kind: binding a kind again replaces the earlier
  // one, the other kinds stay.
  void bind(WidgetId id, Binding<A> binding) {
    auto& list = map_[id];
    std::erase_if(list,
                  [&](const Binding<A>& b) { return b.kind.index() == binding.kind.index(); });
    list.push_back(std::move(binding));
  }

  // Drops the bindings of widgets that no longer exist; views call it before building.
  void prune(const WindowState& state) {
    std::erase_if(map_, [&](const auto& entry) { return !state.exists(entry.first); });
  }

  [[nodiscard]] std::vector<A> resolve(const WindowState& state,
                                       std::span<const Event> events) const {
    std::vector<A> out;
    if (map_.empty()) return out;
    for (const Event& e : events) {
      auto it = map_.find(e.widget);
      if (it == map_.end()) continue;
      for (const Binding<A>& b : it->second) {
        if (e.kind == EventKind::Click && e.detail == 0) {
          if (auto* c = std::get_if<typename Binding<A>::Click>(&b.kind)) out.push_back(c->action);
        } else if (e.kind == EventKind::Toggled) {
          if (auto* t = std::get_if<typename Binding<A>::Toggle>(&b.kind))
            if (auto a = t->fn(e.detail != 0)) out.push_back(std::move(*a));
        } else if (e.kind == EventKind::Submitted) {
          if (auto* s = std::get_if<typename Binding<A>::Submit>(&b.kind))
            if (auto a = s->fn(state.text(e.widget))) out.push_back(std::move(*a));
        }
      }
    }
    return out;
  }

  [[nodiscard]] bool empty() const { return map_.empty(); }
  [[nodiscard]] std::size_t size() const { return map_.size(); }
  [[nodiscard]] bool contains(WidgetId id) const { return map_.contains(id); }
  void clear() { map_.clear(); }

 private:
  std::unordered_map<WidgetId, std::vector<Binding<A>>, WidgetIdHash> map_{};
};

}  // namespace tovarn::ui
