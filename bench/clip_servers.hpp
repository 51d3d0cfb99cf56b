#pragma once
// Two server folders, each with a clips.db of 500 text clips copied a second apart under a key of
// one repeated byte (server s: byte s), for the benchmarks of the hub's clip history and picker;
// removed at exit.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "must.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::bench {

inline constexpr int kClipsPerServer = 500;
inline constexpr std::uint64_t kFirstCopy = 1712345678000;  // ms since 1970

// A copy of the size people make: a sentence or a link, one in ten a paragraph.
inline clips::ClipContent clip_number(int server, int i) {
  std::string text = "Copied on server " + std::to_string(server) + ", text number " +
                     std::to_string(i) + ": https://example.com/a/page";
  if (i % 10 == 0)
    for (int j = 0; j < 8; ++j) text += " and a longer paragraph that someone copied from a page";
  return clips::content::Text{base::SecretString(text)};
}

class ClipServers {
 public:
  // `more` adds to a server's store after its clips (pictures, say).
  using More = std::function<void(int server, sync::LocalStore&, const vault::Keyring&)>;
  explicit ClipServers(const More& more = {}) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
    for (int s = 1; s <= 2; ++s) {
      std::filesystem::create_directories(dirs(s).data);
      auto store = must(clips::open_store(dirs(s).data / "clips.db"), "open");
      const vault::Keyring ring(key_of<vault::Key>(static_cast<std::uint8_t>(s)));
      for (int i = 0; i < kClipsPerServer; ++i)
        must(clips::add(store, ring, clip_number(s, i), "laptop",
                        kFirstCopy + static_cast<std::uint64_t>(i) * 1000),
             "add a clip");
      if (more) more(s, store, ring);
      must(store.checkpoint(), "checkpoint");
    }
  }
  ~ClipServers() { std::filesystem::remove_all(dir_); }
  ClipServers(const ClipServers&) = delete;
  ClipServers& operator=(const ClipServers&) = delete;

  [[nodiscard]] client::ServerDirs dirs(int server) const {
    return client::Profile(dir_ / "config", dir_ / "data").server("s" + std::to_string(server));
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tovarn::bench
