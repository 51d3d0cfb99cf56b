/*
 * Gives tests of the clip picker a hub to run in. TestHub holds the real side: clip stores in a
 * temporary profile, keyrings, a clip history and a headless loop. PickerHub puts that behind the
 * PickerHost interface and records what the picker asks for, such as saved notes and unlocks.
 * PickerWindow draws the picker in the test driver and passes its events on to the hub. It needs a
 * PickerHub that outlives it, and it opens the picker itself. Stores are indexed from 0 here,
 * while vault ids start at 1.
 */
#pragma once
// The clip picker on real clip stores (the clip history's test hub: temporary profile, real
// keyrings, a fake clipboard), in the headless driver, with the hub's side recorded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/clips/store.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/clipboard.hpp"
#include "tovarn/ui/desktop/fakes/opener.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub::clips::test {

namespace fs = std::filesystem;
namespace tc = ::tovarn::clips;
using tovarn::testing::TempDir;

inline tc::ClipContent text(std::string_view s) {
  return tc::content::Text{base::SecretString(s)};
}
inline tc::ClipContent rich(std::string_view s, std::string_view html) {
  return tc::content::Rich{base::SecretString(s), base::SecretString(html)};
}
// A token of a known service's form: "ghp_" and 36 letters and digits.
inline const std::string kToken = "ghp_" + std::string("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");

// The clip history of servers named in order, vault ids 1, 2, ..., each unlocked with a real
// keyring and a clips.db in a temporary profile; a fake clipboard; a loop's context.
struct TestHub {
  // Each entry draws a fresh keyring of its own. Setting `unlocked` to false makes PickerHub
  // withhold that keyring; the store and its clips are untouched.
  struct Vault {
    vault::Keyring keyring = new_keyring();
    bool unlocked = true;
    std::string device;
  };
  struct Host {
    std::map<std::uint64_t, Vault> vaults;
    history::ClipSettings clip_settings;
  };
  struct NoWindows final : ui::App {
    void view(ui::WindowContext&, ui::Builder&) override {}
  };

  // The stores exist by the time the body runs; the loop then creates each vault by indexing the
  // map. For the names "home" and "work" the vaults get ids 1 and 2, with the devices "device
  // home" and "device work".
  explicit TestHub(const std::vector<std::string>& names) : history(make_stores(names)) {
    for (std::size_t i = 0; i < names.size(); ++i) host.vaults[i + 1].device = "device " + names[i];
    history.clipboard = &board;
  }
  static vault::Keyring new_keyring() {
    auto ring = vault::Keyring::new_random();
    if (!ring) std::abort();
    return std::move(*ring);
  }
  std::vector<history::ClipStore> make_stores(const std::vector<std::string>& names) {
    std::vector<history::ClipStore> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto dirs = profile.server(names[i]);
      if (!client::create_private_dir_all(dirs.data)) std::abort();
      out.emplace_back(dirs, i + 1);
    }
    return out;
  }
  // Takes a store's index, not a vault id: vault(0) is the vault with id 1. at() throws for an
  // index past the end.
  Vault& vault(std::size_t index) { return host.vaults.at(index + 1); }
  sync::LocalStore& store(std::size_t index) {
    auto opened = history.stores.at(index).open();
    // A reference must be returned, so a store that does not open ends the test program here.
    if (!opened) std::abort();
    return **opened;
  }
  std::vector<tc::StoredClip> clips(std::size_t index) {
    auto listed = tc::list(store(index), vault(index).keyring);
    // A failed listing marks the test as failed, but the caller goes on with an empty vector.
    EXPECT_TRUE(listed);
    return listed ? std::move(listed->clips) : std::vector<tc::StoredClip>{};
  }
  // The texts of a store's clips in display order.
  std::vector<std::string> texts(std::size_t index) {
    std::vector<std::string> out;
    for (const auto& c : clips(index)) out.emplace_back(history::search_text(c.clip.content));
    return out;
  }
  std::vector<std::string> secret_texts() const {
    std::vector<std::string> out;
    for (const auto& s : history.secrets.entries()) out.emplace_back(s.text.view());
    return out;
  }

  // The order of these members matters: profile takes its paths from temp, ctx comes from loop,
  // and make_stores reads profile while history is being initialised. Destruction runs backwards,
  // so history goes before the clipboard it points to, and temp goes last.
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  ui::desktop::fakes::FakeClipboard board{[](ui::desktop::Event) {}};
  Host host;
  NoWindows app;
  ui::testing::HeadlessLoop loop{app};
  ui::Context& ctx = loop.context();
  history::ClipHistory history;
};

class PickerHub final : public PickerHost {
 public:
  explicit PickerHub(std::vector<std::string> names) : hub(std::move(names)) {}

  TestHub hub;
  std::optional<ClipPicker> picker;
  ui::desktop::fakes::FakeOpener open;
  struct Saved {
    std::uint64_t vault = 0;
    std::string text;
    std::vector<std::string> tags;
  };
  std::vector<Saved> saved;
  // While this holds a text, save_note answers with it and records nothing in `saved`.
  std::optional<std::string> save_fails;
  std::vector<std::pair<std::uint64_t, std::string>> unlocks;
  std::map<std::uint64_t, std::string> labels;
  // What vault() answers for a vault that exists but is not unlocked. A test can change it to show
  // an unlock in progress or a notice.
  Vault locked_vault{.exists = true, .unlocking = false, .notice = std::nullopt};

  // ---- ClipHost: a vault with `unlocked` gives its keyring; an id not listed has no vault
  std::optional<vault::Keyring> vault_keys(std::uint64_t id) override {
    auto at = hub.host.vaults.find(id);
    if (at == hub.host.vaults.end() || !at->second.unlocked) return std::nullopt;
    // Hands out a copy, so the test's vault keeps its keyring.
    return at->second.keyring;
  }
  history::VaultState vault_state(std::uint64_t id) override {
    auto at = hub.host.vaults.find(id);
    if (at == hub.host.vaults.end()) return history::VaultState::NoVault;
    return at->second.unlocked ? history::VaultState::Unlocked : history::VaultState::Locked;
  }
  history::ClipSettings settings() override { return hub.host.clip_settings; }
  std::string device_name(std::uint64_t id) override {
    auto at = hub.host.vaults.find(id);
    return at == hub.host.vaults.end() ? std::string() : at->second.device;
  }
  void set_tray_label(history::TrayItem, std::string_view) override {}
  // ---- PickerHost
  history::ClipHistory& clip_history() override { return hub.history; }
  std::optional<ClipPicker>& picker_state() override { return picker; }
  Vault vault(std::uint64_t id) override {
    if (!hub.host.vaults.contains(id)) return {};
    return hub.host.vaults.at(id).unlocked
               ? Vault{.exists = true, .unlocking = false, .notice = std::nullopt}
               : locked_vault;
  }
  std::size_t server_count() override { return hub.history.stores.size(); }
  // A label the test has not set comes out empty; the lookup also adds that empty entry to the
  // map.
  std::string server_label(std::uint64_t id) override { return labels[id]; }
  void unlock_server(std::uint64_t id, base::SecretString password) override {
    // Only notes the attempt: the vault stays locked until its `unlocked` flag is set.
    unlocks.emplace_back(id, std::string(password.view()));
  }
  std::optional<std::string> save_note(std::uint64_t id, const vault::Keyring&,
                                       std::string_view note,
                                       std::span<const std::string> tags) override {
    if (save_fails) return save_fails;
    saved.push_back({id, std::string(note), {tags.begin(), tags.end()}});
    return std::nullopt;
  }
  ui::desktop::Opener* opener() override { return &open; }

  // Adds a clip to a store with its time (ms since 1970).
  void add(std::size_t store, tc::ClipContent content, std::uint64_t at, bool pinned = false) {
    // The clip's device is named by store index, so "device 0" for the first store; this is not
    // the name that device_name gives.
    auto id = tc::add(hub.store(store), hub.vault(store).keyring, std::move(content),
                      "device " + std::to_string(store), at);
    // A failed ASSERT_TRUE returns from add, not from the test that called it. It also keeps *id
    // from being read when there is none.
    ASSERT_TRUE(id);
    if (pinned) {
      ASSERT_TRUE(tc::set_pinned(hub.store(store), hub.vault(store).keyring, *id, true));
    }
  }
};

// The picker's window in the driver; `closed` is what the last update asked.
struct PickerWindow {
  // Both callbacks capture `this`, so the window has to stay at the address where it was built.
  explicit PickerWindow(PickerHub& h)
      : hub(h),
        driver(
            [this](ui::Builder& b) {
              // Without a picker the window is drawn empty; this is also the state until the
              // constructor's body runs.
              if (hub.picker)
                clips::view(*hub.picker, b,
                            clips::picker_model(hub, hub.hub.ctx.now(), proto::unix_time_ms()));
            },
            [this](ui::WindowState& s, std::span<const ui::Event> e) {
              ui::WindowContext w{hub.hub.ctx, {}, s};
              // Events are handled first, so the picture refresh works on the state they leave
              // behind.
              closed = history::clip_action(hub, w, e);
              (void)clips::refresh_pictures(hub, hub.hub.ctx);
            }) {
    hub.picker.emplace(ui::WindowId{});
    driver.frame();
  }

  PickerHub& hub;
  ui::testing::Driver driver;
  bool closed = false;

  ClipPicker& picker() { return *hub.picker; }
  void frame() { driver.frame(); }
  void press(std::string_view chord) {
    driver.press(chord);
    // The further frame lets the next lookup see what the key changed.
    driver.frame();
  }
  bool shows(std::string_view s) { return static_cast<bool>(driver.try_find_text(s)); }
  std::string bottom_line() {
    auto texts = driver.all(ui::Kind::Text);
    // The last text in the driver's own order, or an empty string when the window has no text.
    return texts.empty() ? std::string() : std::string(texts.back().text());
  }
};

}  // namespace tovarn::hub::clips::test
