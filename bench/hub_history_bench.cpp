// The hub's clip history on real clips.db files: the clip picker's list, rebuilt on every frame,
// over 2 servers of 500 text clips each (as many as the hourly expiry keeps), beside the bare
// XChaCha20-Poly1305 opening of the same 1000 bodies; and keeping a copy made again in a store of
// 500 clips, beside the clip store's listing of it, which the keep starts with. A frame at 60 Hz
// has 16 ms.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include "clip_servers.hpp"
#include "must.hpp"
#include "quiet_context.hpp"
#include "tovarn/hub/clip_history.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/vault/labels.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = tovarn::hub::history;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;

constexpr int kClips = bench::kClipsPerServer;
using bench::clip_number;

// Both vaults unlocked, under keys of known bytes; both servers record.
class Host final : public history::ClipHost {
 public:
  std::optional<vault::Keyring> vault_keys(std::uint64_t id) override {
    return vault::Keyring(key_of<vault::Key>(static_cast<std::uint8_t>(id)));
  }
  history::VaultState vault_state(std::uint64_t) override { return history::VaultState::Unlocked; }
  history::ClipSettings settings() override { return {}; }
  std::string device_name(std::uint64_t) override { return "laptop"; }
  void set_tray_label(history::TrayItem, std::string_view) override {}
};

using Clock = bench::QuietContext;

// The two servers' clips, and a history over the first one or both.
class Fixture {
 public:
  client::ServerDirs dirs(int server) const { return servers_.dirs(server); }
  history::ClipHistory history(int servers) const {
    std::vector<history::ClipStore> stores;
    for (int s = 1; s <= servers; ++s) stores.emplace_back(dirs(s), static_cast<std::uint64_t>(s));
    return history::ClipHistory(std::move(stores));
  }

 private:
  bench::ClipServers servers_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_VisibleClips(benchmark::State& state) {
  auto clips = fixture().history(2);
  Host host;
  for (auto _ : state) {
    auto listed = history::visible_clips(clips, host);
    if (!listed || listed->size() != 2 * kClips) {
      state.SkipWithError("the list failed");
      return;
    }
    benchmark::DoNotOptimize(listed->data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kClips);
}

// The floor: each of the 1000 bodies opened with the bare AEAD, taken apart beforehand.
void BM_VisibleClips_BareOpen(benchmark::State& state) {
  struct Parts {
    wire::Bytes ad;
    vault::Nonce nonce;
    wire::Bytes ciphertext;
    std::uint8_t key;
  };
  std::vector<Parts> parts;
  for (int s = 1; s <= 2; ++s) {
    auto store = must(clips::open_store(fixture().dirs(s).data / "clips.db"), "open");
    for (const auto& item : must(store.list(clips::kNamespace), "list")) {
      auto sealed =
          must(vault::SealedItem::decode(item.id, std::span(item.body).subspan(1)), "decode");
      parts.push_back(
          {vault::format::item_associated_data(vault::labels::kClip, item.id, sealed.generation),
           sealed.nonce, sealed.ciphertext, static_cast<std::uint8_t>(s)});
    }
  }
  const vault::Key keys[] = {key_of<vault::Key>(1), key_of<vault::Key>(2)};
  std::vector<std::uint8_t> plain;
  for (auto _ : state) {
    for (const auto& p : parts) {
      plain.resize(p.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, p.ciphertext.data(),
                                                     p.ciphertext.size(), p.ad.data(), p.ad.size(),
                                                     p.nonce.data(), keys[p.key - 1].data()) != 0) {
        state.SkipWithError("a body did not open");
        return;
      }
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * kClips);
}

// A copy made again: its clip is found among the 500 and rewritten with the new time.
void BM_TakeCopy(benchmark::State& state) {
  auto clips = fixture().history(1);
  Host host;
  Clock clock;
  for (auto _ : state) {
    auto taken = history::take_copy(clips, host, clock, clip_number(1, 1));
    if (!taken || !*taken) {
      state.SkipWithError("the copy was not kept");
      return;
    }
  }
}

void BM_TakeCopy_List(benchmark::State& state) {
  auto store = must(clips::open_store(fixture().dirs(1).data / "clips.db"), "open");
  const vault::Keyring ring(key_of<vault::Key>(1));
  for (auto _ : state) {
    auto listed = clips::list(store, ring);
    if (!listed || listed->clips.size() != kClips) {
      state.SkipWithError("the listing failed");
      return;
    }
    benchmark::DoNotOptimize(listed->clips.data());
  }
}

}  // namespace

BENCHMARK(BM_VisibleClips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisibleClips_BareOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeCopy_List)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("libsodium did not start");
  benchmark::Initialize(&argc, argv);
  (void)fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
