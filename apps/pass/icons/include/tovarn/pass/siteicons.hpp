#pragma once
// Site icons in the vault window: the window-side state `SiteIcons`, the thread that looks after
// one host at a time, and the icon cache, the folder `pass.icons` in the data folder.
//
// Views ask `SiteIcons::icon_of` for each login tile they draw; the router runs `update_icons`
// after each update of the main vault window, which starts the thread the first time the
// setting is on, hands it the hosts asked for, takes its answers without waiting and makes the
// window's images. The thread answers from the cache while it is fresh (a PNG for 30 days, a
// marker of a site without an icon for 7 days, a file dated in the future counts as fresh) and
// otherwise fetches (icon_fetch.hpp) and records the outcome. Standard error gets these lines:
//   "tovarn-pass: cannot show the icon of {}: {}"   the toolkit made no image (every step)
//   "tovarn-pass: the kept icon of {} is damaged: {}"   a fresh cached PNG did not decode
//   "tovarn-pass: no site icon for {}: {}"          the fetch failed; the marker is stored
//   "tovarn-pass: could not keep a site icon: {}"   creating, encoding or writing failed
//
// `SiteIcons::clear` drops the thread's channels and removes the folder; a fetch still running
// then finishes but stores nothing, so the folder stays gone.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass::siteicons {

// The thread's name: "tovarn-pass-site-icons" cut to the 15 bytes Linux keeps.
inline constexpr const char* kThreadName = "tovarn-pass-sit";
inline constexpr std::chrono::seconds kPngFresh{2592000};
inline constexpr std::chrono::seconds kMarkerFresh{604800};

// The host of a website text: lower-case ASCII letters, digits, ".", "-" and ":", holding a "."
// and not starting with "-" or "."; nothing for other schemes than http(s), bare names such as
// localhost, and anything else.
[[nodiscard]] std::optional<std::string> host_of(std::string_view website);

// The thread's answer for one host: its icon, or none when the site has none that reads.
struct IconResult {
  std::string host;
  std::optional<Icon> icon;
};

// How the thread fetches. Programs use the defaults; tests reach a loopback server.
struct Switches {
  bool allow_http = false;
  bool allow_private = false;
  FetchOptions fetch{};
};

// The cache's files: "{host}.png" (the icon as an 8-bit RGBA PNG) and "{host}.none" (an empty
// marker: tried, no icon). Only hosts of ASCII letters, digits, "." and "-" have files.
[[nodiscard]] std::optional<std::filesystem::path> site_icon_path(
    const std::filesystem::path& folder, std::string_view host, std::string_view extension);

struct IconCacheEntry {
  enum class Kind { Png, NoIcon };
  Kind kind = Kind::NoIcon;
  std::vector<std::uint8_t> png{};  // the PNG file's bytes
};

// The host's fresh PNG, else its fresh marker, else nothing; I/O failures count as no file.
[[nodiscard]] std::optional<IconCacheEntry> load_cached(const std::filesystem::path& folder,
                                                        std::string_view host,
                                                        std::chrono::system_clock::time_point now);

// Writes the host's PNG (with an icon) or its marker (without), in place, after creating the
// folder and setting it to 0700. The other file of the host stays. Failures are texts.
[[nodiscard]] base::Result<void, std::string> store(const std::filesystem::path& folder,
                                                    std::string_view host,
                                                    const std::optional<Icon>& icon);

// Removes the folder and all in it; a missing folder is no error.
[[nodiscard]] base::Result<void, std::error_code> clear_cache(const std::filesystem::path& folder);

// The icon of `host` from the cache, or fetched and recorded, or none. `may_store` runs the
// store it is given, or not (after `SiteIcons::clear`).
using StoreGate = std::function<void(const std::function<void()>& store)>;
[[nodiscard]] std::optional<Icon> icon_for_host(const std::filesystem::path& folder,
                                                std::string_view host, const Switches& switches,
                                                const StoreGate& may_store = {});

// The window's handle of one site-icon thread.
struct IconWorker {
  base::Sender<std::string> requests;
  base::Receiver<IconResult> results;
  std::unordered_set<std::string> requested{};
  // Taken by the thread around each store and by `SiteIcons::clear` while it drops the
  // channels, so that no store lands after a clear.
  std::shared_ptr<std::mutex> store_lock{};
};

// Hands the host to the thread unless this thread has had it; a thread that ended is ignored.
void request_icon(IconWorker& worker, const std::string& host);

// Starts the detached thread "tovarn-pass-sit" and returns its handle.
[[nodiscard]] IconWorker spawn_icon_thread(std::filesystem::path folder, Switches switches,
                                           ui::Waker waker);

// The toolkit's image of an icon for one window, or the toolkit's error text.
using ImageMaker = std::function<base::Result<ui::RgbaImage, std::string>(
    std::uint32_t width, std::uint32_t height,
    const std::shared_ptr<const std::vector<std::uint8_t>>& pixels)>;

// The image maker of the widget tree: the image shares the kept pixels.
[[nodiscard]] ImageMaker rgba_images();

class SiteIcons {
 public:
  // `switches` for tests only.
  explicit SiteIcons(std::filesystem::path cache_folder, Switches switches = {});

  // The image of the login's site icon, or nothing (the host is then queued once). Nothing
  // while the setting is off or when the login asks for its letter tile.
  [[nodiscard]] std::optional<ui::RgbaImage> icon_of(bool site_icons, const vault::Login& login);

  // Stops the thread, forgets what is in memory and removes the cache folder.
  [[nodiscard]] base::Result<void, std::error_code> clear();

  [[nodiscard]] const std::filesystem::path& cache_folder() const { return cache_folder_; }
  [[nodiscard]] bool running() const { return worker_.has_value(); }

 private:
  friend bool update_icons(SiteIcons& icons, ui::WindowId window, const ui::Waker& waker,
                           const ImageMaker& make_image, bool site_icons);

  std::filesystem::path cache_folder_;
  Switches switches_;
  std::optional<IconWorker> worker_{};
  std::vector<std::string> queue_{};
  std::unordered_set<std::string> asked_{};
  // Pixels are shared with the images made of them.
  struct Kept {
    std::uint32_t width = 0, height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  };
  std::unordered_map<std::string, std::optional<Kept>> fetched_{};
  std::unordered_map<std::string, ui::RgbaImage> images_{};
  std::optional<ui::WindowId> image_window_{};
};

// One step of the window side for the window `window` (see the top of this file); true when the
// window should be drawn again: new answers, or images dropped for a new window.
bool update_icons(SiteIcons& icons, ui::WindowId window, const ui::Waker& waker,
                  const ImageMaker& make_image, bool site_icons);
// The same for the window of an update, with its loop's waker and the tree's images.
bool update_icons(SiteIcons& icons, ui::WindowContext& ctx, bool site_icons);

}  // namespace tovarn::pass::siteicons
