// One frame of the clip picker, "tovarn clips": its model built from the clip history (every
// unlocked store listed and opened, the search applied, the selected entry's details) and its view,
// over 2 servers of 500 text clips each and 50 picture clips, with the thumbnail and preview caches
// warm as they are after the first frame. Beside it: the view alone from a model made once, and
// the floor measured in the same run, the same eight rows and details built as plain toolkit
// widgets. A frame at 60 Hz has 16 ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clip_servers.hpp"
#include "must.hpp"
#include "quiet_context.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = tovarn::hub::history;
namespace picker = tovarn::hub::clips;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;

constexpr int kClips = bench::kClipsPerServer;
constexpr int kPictures = 50;

// A screenshot-sized picture: 640 × 400, a gradient that compresses as screenshots do.
clips::ClipContent picture_number(int i) {
  constexpr std::uint32_t w = 640, h = 400;
  base::SecretBytes pixels(std::size_t{w} * h * 4);
  for (std::size_t p = 0; p < pixels.size(); p += 4) {
    pixels[p] = static_cast<std::uint8_t>((p / 4) % w + static_cast<std::size_t>(i));
    pixels[p + 1] = static_cast<std::uint8_t>((p / 4) / w);
    pixels[p + 2] = 90;
    pixels[p + 3] = 255;
  }
  return clips::content::Picture{w, h, must(clips::image::encode_png(w, h, pixels), "png")};
}

// The two servers' clips, and 50 pictures on the first.
class Fixture {
 public:
  Fixture()
      : servers_([](int server, sync::LocalStore& store, const vault::Keyring& ring) {
          if (server != 1) return;
          for (int i = 0; i < kPictures; ++i)
            must(clips::add(store, ring, picture_number(i), "laptop",
                            bench::kFirstCopy + 600000 + static_cast<std::uint64_t>(i) * 1000),
                 "add a picture");
        }) {}
  client::ServerDirs dirs(int server) const { return servers_.dirs(server); }

 private:
  bench::ClipServers servers_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// Both vaults unlocked under keys of known bytes; the picker open on the list.
class Hub final : public hub::PickerHost {
 public:
  Hub() : clips(stores()) {}
  static std::vector<history::ClipStore> stores() {
    std::vector<history::ClipStore> out;
    for (int s = 1; s <= 2; ++s) out.emplace_back(fixture().dirs(s), static_cast<std::uint64_t>(s));
    return out;
  }
  std::optional<vault::Keyring> vault_keys(std::uint64_t id) override {
    return vault::Keyring(key_of<vault::Key>(static_cast<std::uint8_t>(id)));
  }
  history::VaultState vault_state(std::uint64_t) override { return history::VaultState::Unlocked; }
  history::ClipSettings settings() override { return {}; }
  std::string device_name(std::uint64_t) override { return "laptop"; }
  void set_tray_label(history::TrayItem, std::string_view) override {}
  history::ClipHistory& clip_history() override { return clips; }
  std::optional<picker::ClipPicker>& picker_state() override { return picker; }
  Vault vault(std::uint64_t) override { return {.exists = true, .unlocking = false, .notice = {}}; }
  std::size_t server_count() override { return 2; }
  std::string server_label(std::uint64_t) override { return "Home"; }
  void unlock_server(std::uint64_t, base::SecretString) override {}
  std::optional<std::string> save_note(std::uint64_t, const vault::Keyring&, std::string_view,
                                       std::span<const std::string>) override {
    return std::nullopt;
  }
  ui::desktop::Opener* opener() override { return nullptr; }

  history::ClipHistory clips;
  std::optional<picker::ClipPicker> picker{picker::ClipPicker(ui::WindowId{1})};
};

using Clock = bench::QuietContext;

constexpr std::int64_t kNowMs = 1712345678000 + 900000;

// The first frame (which records the entries), then the pictures cached, as the hub's update
// does; the picture selected, so that its 800-pixel preview is drawn too.
void warm(Hub& h, ui::WindowState& state) {
  Clock clock;
  {
    ui::Builder b(state, ui::Instant{});
    picker::view(*h.picker, b, picker::picker_model(h, ui::Instant{}, kNowMs));
  }
  h.picker->selected = 0;  // the newest: a picture
  picker::refresh_pictures(h, clock);
  if (h.clips.thumbnails.size() != kPictures || h.clips.previews.size() != 1)
    die("the caches did not fill");
}

void BM_PickerFrame(benchmark::State& state) {
  Hub h;
  ui::WindowState window;
  warm(h, window);
  for (auto _ : state) {
    ui::Builder b(window, ui::Instant{});
    const auto model = picker::picker_model(h, ui::Instant{}, kNowMs);
    picker::view(*h.picker, b, model);
    b.finish();
    benchmark::DoNotOptimize(window.frame().nodes.data());
  }
}

void BM_PickerFrame_ViewOnly(benchmark::State& state) {
  Hub h;
  ui::WindowState window;
  warm(h, window);
  const auto model = picker::picker_model(h, ui::Instant{}, kNowMs);
  for (auto _ : state) {
    ui::Builder b(window, ui::Instant{});
    picker::view(*h.picker, b, model);
    b.finish();
    benchmark::DoNotOptimize(window.frame().nodes.data());
  }
}

// The floor: eight rows of a tile and two texts, and a details pane with the preview, as plain
// toolkit widgets with the same texts and pictures.
void BM_PickerFrame_BareRows(benchmark::State& state) {
  Hub h;
  ui::WindowState window;
  warm(h, window);
  const auto model = picker::picker_model(h, ui::Instant{}, kNowMs);
  const auto& list = std::get<picker::ListModel>(model);
  for (auto _ : state) {
    ui::Builder b(window, ui::Instant{});
    const ui::WidgetId body = b.row(b.root());
    const ui::WidgetId rows = b.column(body);
    for (std::size_t i = 0; i < 8 && i < list.rows.size(); ++i) {
      const ui::WidgetId row = ui::list_row(b, rows, i == 0);
      if (list.rows[i].thumbnail)
        b.image(row, *list.rows[i].thumbnail, 34, 34);
      else
        b.column(row);
      const ui::WidgetId texts = b.column(row);
      b.text(texts, list.rows[i].preview);
      b.text(texts, list.rows[i].meta);
    }
    if (list.details && list.details->preview) b.image(body, *list.details->preview, 440, 300);
    b.finish();
    benchmark::DoNotOptimize(window.frame().nodes.data());
  }
}

}  // namespace

BENCHMARK(BM_PickerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerFrame_ViewOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickerFrame_BareRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
