// One frame of the vault window's login list, `login_list_view`, over 1 000 and 10 000 logins
// (half shared, one in five filed in one of 20 collections): without a query, with a query that
// one login in ten matches, with 20 departed accounts that knew every shared password (the
// banner, the marks and their names), and with every login selected and unselected in turns
// (every row drawn anew; unchanged rows are otherwise taken over from the last frame). Beside it
// the floor measured in the same run: the same number of plain rows built with the toolkit, each a
// list row holding its title. The window aims at a frame in 4 ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "must.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "unlocked_pass.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;

constexpr int kCollections = 20;
constexpr int kDeparted = 20;

proto::ItemId id_of(std::uint32_t n, std::uint8_t kind) {
  proto::ItemId id;
  id.bytes[0] = kind;
  for (int i = 0; i < 4; ++i) id.bytes[static_cast<std::size_t>(i + 1)] = (n >> (8 * i)) & 0xff;
  return id;
}

std::string title_number(int i) {
  static const char* const kNames[] = {"GitHub", "bank",     "Élan",  "mail",  "Router",
                                       "shop",   "Ünterweg", "forum", "Cloud", "wiki"};
  return std::string(kNames[i % 10]) + " " + std::to_string(i * 7919 % 10007);
}

// A window on one server folder, unlocked with `logins` logins in display order.
struct Window : bench::UnlockedPass {
  std::unique_ptr<ui::WindowState> state = std::make_unique<ui::WindowState>();

  Window(int logins, bool departed) : UnlockedPass("bench-pass-list") {
    view->shared_keyring = vault::Keyring(key_of<vault::Key>(2));
    view->member_count = 30;
    for (int c = 0; c < kCollections; ++c) {
      vault::CollectionEntry e;
      e.id = id_of(static_cast<std::uint32_t>(c), 1);
      e.name = base::SecretString("Collection " + std::to_string(c));
      e.shared = c % 2 == 1;
      view->collections.push_back(std::move(e));
    }
    for (int i = 0; i < logins; ++i) {
      vault::LoginEntry e;
      e.id = id_of(static_cast<std::uint32_t>(i), 2);
      e.login.title = base::SecretString(title_number(i));
      e.login.username = base::SecretString("someone" + std::to_string(i) + "@example.com");
      e.login.websites.emplace_back("https://login" + std::to_string(i % 50) + ".example");
      e.shared = i % 2 == 1;
      if (i % 5 == 0)
        e.login.collection = id_of(static_cast<std::uint32_t>(i / 5 % kCollections), 1);
      e.password_changed = 1;
      view->logins.push_back(std::move(e));
    }
    if (departed)
      for (int d = 0; d < kDeparted; ++d)
        view->departed.push_back({"account" + std::to_string(d), 100, 1});
  }

  template <class F>
  void frame(F build) {
    pass::app::prune_widget_state(*app, *state);
    ui::Builder b(*state, ui::Instant{});
    build(b);
    b.finish();
  }
};

// Arg 0: the logins; arg 1: 0 no query, 1 a query, 2 departed accounts, 3 every login selected
// and unselected in turns, so that every row changes from one frame to the next.
void BM_LoginListFrame(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)), state.range(1) == 2);
  pass::UnlockedView& view = *w.app->active.view();
  if (state.range(1) == 1) view.query = "mail";
  std::vector<proto::ItemId> all;
  for (const vault::LoginEntry& e : view.logins) all.push_back(e.id);
  const bool turns = state.range(1) == 3;
  w.frame([&](ui::Builder& b) { pass::login_list_view(*w.app, b, b.root()); });
  for (auto _ : state) {
    if (turns) view.selection = view.selection.empty() ? all : std::vector<proto::ItemId>{};
    w.frame([&](ui::Builder& b) { pass::login_list_view(*w.app, b, b.root()); });
  }
  state.counters["rows"] = static_cast<double>(view.shown_ids.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: as many plain rows as the list shows without a query, a title in each.
void BM_PlainToolkitRows(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)), false);
  const auto& logins = w.app->active.view()->logins;
  auto build = [&](ui::Builder& b) {
    ui::WidgetId list = b.scroll(b.root());
    for (const vault::LoginEntry& e : logins) {
      ui::WidgetId row = ui::list_row(b, list, false);
      b.text(row, e.login.title.view());
    }
  };
  w.frame(build);
  for (auto _ : state) w.frame(build);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LoginListFrame)
    ->ArgsProduct({{1000, 10000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainToolkitRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
