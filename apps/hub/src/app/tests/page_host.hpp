#pragma once
// A one-window app around one Server page, as the home window hosts it: the page's cards in a
// column, its overlays over the window, its update on every frame and its replies taken on every
// tick. Run in the headless loop, with a real worker or with channel ends the test holds.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/hub/server_page.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub::testing {

struct PageHost final : ui::App {
  explicit PageHost(ServerPage& p) : page(p) {}

  void start(ui::Context& ctx) override {
    window = ctx.open_window({.title = "tovarn hub", .width = 720, .height = 1100});
  }
  void view(ui::WindowContext&, ui::Builder& b) override {
    b.key("page");
    ui::WidgetId column = b.scroll(b.root(), ui::Style{}.pad(16).spacing(12).grow_by(1));
    page.view(b, column);
    page.view_overlays(b, b.root());
  }
  void update(ui::WindowContext& ctx, std::span<const ui::Event> events) override {
    page.update_window(ctx, events);
  }
  void tick(ui::Context& ctx) override {
    if (page.take_replies()) ctx.request_redraw(window);
  }

  ServerPage& page;
  ui::WindowId window{};
};

// Every text the last frame shows, in build order (labels of buttons with a label too).
inline std::vector<std::string> shown_texts(const ui::testing::WindowDriver& w) {
  std::vector<std::string> out;
  for (const ui::Node& n : w.tree().nodes) {
    if (auto* t = std::get_if<ui::TextProps>(&n.props)) out.push_back(t->text);
    if (auto* b = std::get_if<ui::ButtonProps>(&n.props); b && !b->label.empty())
      out.push_back(b->label);
  }
  return out;
}

inline bool shows(const ui::testing::WindowDriver& w, std::string_view text) {
  return static_cast<bool>(w.try_find_text(text));
}

// The first shown text that starts with `prefix`, or empty.
inline std::string text_starting(const ui::testing::WindowDriver& w, std::string_view prefix) {
  for (const std::string& t : shown_texts(w))
    if (t.starts_with(prefix)) return t;
  return {};
}

// The toasts' texts, oldest first.
inline std::vector<std::string> toast_texts(const ServerPage& page) {
  std::vector<std::string> out;
  for (const ui::Notice& n : page.toasts.items()) out.push_back(n.text);
  return out;
}

// Runs the loop until `done` holds, waiting for the worker's wake-ups; fails after `limit`.
inline bool run_until(ui::testing::HeadlessLoop& loop, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  loop.settle();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.wait(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace tovarn::hub::testing
