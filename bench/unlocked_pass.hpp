#pragma once
// The vault window's state on one server folder, "Work", in a folder of its own, its vault
// unlocked under a key of one repeated byte with nothing in it yet; the folder is removed at exit.
// The benchmarks fill `view` with what they measure.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "must.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::bench {

struct UnlockedPass {
  std::filesystem::path dir;
  std::optional<pass::PassApp> app;
  pass::UnlockedView* view = nullptr;  // owned by `app`

  explicit UnlockedPass(std::string_view name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) die("no temporary folder");
    dir = pattern;
    client::ServerDirs dirs{"s", dir / "config", dir / "data"};
    std::filesystem::create_directories(dirs.data);
    std::filesystem::create_directories(dirs.config);
    auto made =
        pass::pass_app_new({{"s", "Work", dirs, pass::PassFiles::locate(dirs.data, dir / "data")}},
                           {8192, 1, 1}, std::string("no clipboard"));
    if (!made) die(base::error_chain(made.error()));
    app.emplace(std::move(*made));
    view = new pass::UnlockedView(
        vault::UnlockedVault{vault::Keyring(key_of<vault::Key>(1)), {}, {}, {}, {8192, 1, 1}}, 0);
    app->active.state = pass::VaultState::Unlocked{pass::UnlockedViewBox(view)};
  }
  ~UnlockedPass() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  UnlockedPass(const UnlockedPass&) = delete;
  UnlockedPass& operator=(const UnlockedPass&) = delete;
};

}  // namespace tovarn::bench
