#pragma once
// Shared by the clip history's tests: a hub of clip stores in a temporary profile, a host over
// real keyrings, a loop context whose clock the test moves, and sqlite3 as an independent reader
// of clips.db.

// First: lib/base/rounds.hpp must come before lib/base/io.hpp (its local Clock would shadow).
#include "tovarn/hub/clip_history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/clipboard.hpp"

namespace tovarn::hub::history::test {

namespace fs = std::filesystem;
namespace tc = tovarn::clips;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;

inline vault::Keyring new_keyring() {
  auto ring = vault::Keyring::new_random();
  if (!ring) std::abort();
  return std::move(*ring);
}

inline tc::ClipContent text(std::string_view s) {
  return tc::content::Text{base::SecretString(s)};
}
inline tc::ClipContent rich(std::string_view s, std::string_view html) {
  return tc::content::Rich{base::SecretString(s), base::SecretString(html)};
}

// A context on a clock that stands still until the test moves it; it keeps the wake-ups asked
// for, and its waker counts wakes from any thread.
class TestContext final : public ui::Context {
 public:
  TestContext() {
    shared_->notify = [this] {
      std::lock_guard lock(wakes_mutex_);
      ++wakes_;
      woken_.notify_all();
    };
  }
  ~TestContext() override {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
    shared_->notify = nullptr;
  }
  ui::WindowId open_window(const ui::WindowOptions&) override { return {}; }
  void close_window(ui::WindowId) override {}
  ui::Result<void> raise_window(ui::WindowId, std::string_view) override { return {}; }
  bool window_exists(ui::WindowId) const override { return false; }
  bool window_has_focus(ui::WindowId) const override { return false; }
  ui::WindowState* window_state(ui::WindowId) override { return nullptr; }
  void request_redraw(ui::WindowId) override {}
  void wake_at(ui::Instant when) override { wake_ups.push_back(when); }
  void end() override {}
  void set_keep_running(bool) override {}
  ui::Waker waker() const override { return ui::Waker(shared_); }
  ui::Instant now() const override { return now_; }
  void announce(std::string_view, ui::Urgency) override {}

  void advance(std::chrono::nanoseconds by) { now_ += by; }
  // Waits for a worker's next wake.
  bool wait_wake(std::chrono::milliseconds timeout = 10s) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->scheduled = false;
    }
    std::unique_lock lock(wakes_mutex_);
    const auto seen = wakes_;
    return woken_.wait_for(lock, timeout, [&] { return wakes_ > seen; });
  }

  std::vector<ui::Instant> wake_ups;

 private:
  ui::Instant now_{std::chrono::hours(1000)};
  std::shared_ptr<ui::detail::LoopShared> shared_ = std::make_shared<ui::detail::LoopShared>();
  std::mutex wakes_mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;
};

// The hub's side, over a map of vaults: a vault with a keyring is unlocked, one without is
// locked; an id not in the map has no vault.
class TestHost final : public ClipHost {
 public:
  struct Vault {
    vault::Keyring keyring = new_keyring();
    bool unlocked = true;
    std::string device;
  };
  std::map<std::uint64_t, Vault> vaults;
  ClipSettings clip_settings;
  std::vector<std::pair<TrayItem, std::string>> labels;

  std::optional<vault::Keyring> vault_keys(std::uint64_t id) override {
    auto at = vaults.find(id);
    if (at == vaults.end() || !at->second.unlocked) return std::nullopt;
    return at->second.keyring;
  }
  VaultState vault_state(std::uint64_t id) override {
    auto at = vaults.find(id);
    if (at == vaults.end()) return VaultState::NoVault;
    return at->second.unlocked ? VaultState::Unlocked : VaultState::Locked;
  }
  ClipSettings settings() override { return clip_settings; }
  std::string device_name(std::uint64_t id) override {
    auto at = vaults.find(id);
    return at == vaults.end() ? std::string() : at->second.device;
  }
  void set_tray_label(TrayItem item, std::string_view label) override {
    labels.emplace_back(item, std::string(label));
  }
  std::vector<std::string> labels_of(TrayItem item) const {
    std::vector<std::string> out;
    for (const auto& [i, l] : labels)
      if (i == item) out.push_back(l);
    return out;
  }
};

// A hub with one clip store per named server, vault ids 1, 2, ... in that order, each unlocked.
struct Hub {
  explicit Hub(std::vector<std::string> names) : history(make_stores(names)) {
    for (std::size_t i = 0; i < names.size(); ++i) host.vaults[i + 1].device = "device " + names[i];
    history.clipboard = &board;
  }

  std::vector<ClipStore> make_stores(const std::vector<std::string>& names) {
    std::vector<ClipStore> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto dirs = profile.server(names[i]);
      if (!client::create_private_dir_all(dirs.data)) std::abort();
      out.emplace_back(dirs, i + 1);
    }
    return out;
  }

  TestHost::Vault& vault(std::size_t index) { return host.vaults.at(index + 1); }
  sync::LocalStore& store(std::size_t index) {
    auto opened = history.stores.at(index).open();
    if (!opened) std::abort();
    return **opened;
  }
  // The texts of a store's clips in display order.
  std::vector<std::string> texts(std::size_t index) {
    auto listed = tc::list(store(index), vault(index).keyring);
    EXPECT_TRUE(listed);
    std::vector<std::string> out;
    if (!listed) return out;
    for (const auto& c : listed->clips) out.emplace_back(search_text(c.clip.content));
    return out;
  }
  std::vector<tc::StoredClip> clips(std::size_t index) {
    auto listed = tc::list(store(index), vault(index).keyring);
    EXPECT_TRUE(listed);
    return listed ? std::move(listed->clips) : std::vector<tc::StoredClip>{};
  }
  fs::path db(std::size_t index) const { return history.stores.at(index).clips_path; }

  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  std::vector<ui::desktop::Event> events;
  ui::desktop::fakes::FakeClipboard board{
      [this](ui::desktop::Event e) { events.push_back(std::move(e)); }};
  TestHost host;
  TestContext ctx;
  ClipHistory history;
};

// The sqlite3 program's answer to `sql` on `db`.
inline std::string sqlite3(const fs::path& db, const std::string& sql) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), sql});
  EXPECT_TRUE(out.exited_zero) << "sqlite3 " << sql << ": " << out.text;
  return out.text;
}

inline std::vector<std::string> secret_texts(const ClipHistory& history) {
  std::vector<std::string> out;
  for (const auto& s : history.secrets.entries()) out.emplace_back(s.text.view());
  return out;
}

// A token of a known service's form: "ghp_" and 36 letters and digits.
inline const std::string kToken = "ghp_" + std::string("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");

}  // namespace tovarn::hub::history::test
