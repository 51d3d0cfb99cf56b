/*
 * Keeps site icons for logins: a disk cache, a worker thread that fills it, and the images the
 * window shows. icon_of only looks up an image or queues a host; update_icons starts the worker
 * when needed, passes the queue on, takes finished results and builds images from them. On the
 * worker, icon_for_host tries the cache, then the network, and stores the outcome, a failure
 * included. clear drops the worker and forgets everything, and a lock shared with the worker keeps
 * a late store from refilling the emptied cache.
 */
#include "tovarn/pass/siteicons.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "png.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/thread.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::siteicons {
namespace {

namespace fs = std::filesystem;

bool is_host_char(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || (colon && c == ':');
}

void log_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The file's age at `now`; a file dated later than `now` is fresh, so its age counts as zero.
std::optional<std::chrono::seconds> age_of(const fs::path& path,
                                           std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (modified > now) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified);
}

// Created or truncated, then written: the cache keeps no temporary files.
base::Result<void, std::string> write_in_place(const fs::path& path,
                                               std::span<const std::uint8_t> bytes) {
  // O_NOFOLLOW makes a symbolic link at this name fail instead of writing to its target. O_TRUNC
  // renews the modification time even of an empty file, which is what makes a rewritten marker
  // fresh again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0)
    return std::unexpected(base::io_text(std::error_code(errno, std::generic_category())));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes could loop for ever, so it is turned into EIO; errno is read before close
    // can change it.
    if (n <= 0) {
      const std::error_code code(n < 0 ? errno : EIO, std::generic_category());
      ::close(fd);
      return std::unexpected(base::io_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return std::unexpected(base::io_text(std::error_code(errno, std::generic_category())));
  return {};
}

// What the thread owns.
struct ThreadData {
  fs::path folder;
  Switches switches;
  base::Receiver<std::string> requests;
  base::Sender<IconResult> results;
  ui::Waker waker;
  std::shared_ptr<std::mutex> store_lock;
};

void icon_loop(ThreadData data) {
  // Stores only while the window still holds the request channel, checked under the lock that
  // `SiteIcons::clear` holds while it lets go of it.
  const StoreGate gate = [&](const std::function<void()>& store) {
    // The lock spans both the check and the store, so clear cannot slip in between them.
    std::lock_guard lock(*data.store_lock);
    if (!data.requests.senders_gone()) store();
  };
  while (auto host = data.requests.recv()) {
    auto icon = icon_for_host(data.folder, *host, data.switches, gate);
    // A host without an icon is reported too, so that the window side learns the outcome. The loop
    // also ends once a result or a wake-up cannot be delivered.
    if (!data.results.send(IconResult{std::move(*host), std::move(icon)})) return;
    if (!data.waker.wake()) return;
  }
}

}  // namespace

std::optional<std::string> host_of(std::string_view website) {
  std::string_view text = text::trim(website);
  if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    std::string scheme(text.substr(0, sep));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    text.remove_prefix(sep + 3);
  }
  text = text.substr(0, std::min(text.size(), text.find_first_of("/?#")));
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos)
    text.remove_prefix(at + 1);
  if (text.starts_with("[")) {
    text.remove_prefix(1);
    text = text.substr(0, std::min(text.size(), text.find(']')));
  } else {
    text = text.substr(0, std::min(text.size(), text.find(':')));
  }
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string host(text);
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Requiring a dot leaves out names such as localhost.
  if (host.empty() || host.find('.') == std::string::npos || host.front() == '-' ||
      host.front() == '.')
    return std::nullopt;
  // A colon can only remain from a bracketed address, as other text was cut at its first one.
  for (char c : host)
    if (!is_host_char(c, true)) return std::nullopt;
  return host;
}

std::optional<fs::path> site_icon_path(const fs::path& folder, std::string_view host,
                                       std::string_view extension) {
  // The host becomes a file name, so a character such as a slash, which could lead out of the
  // folder, gives no path; a colon is refused as well.
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (!is_host_char(c, false)) return std::nullopt;
  return folder / fmt::format("{}.{}", host, extension);
}

std::optional<IconCacheEntry> load_cached(const fs::path& folder, std::string_view host,
                                          std::chrono::system_clock::time_point now) {
  // The PNG is tried first, so an old marker cannot hide a newer icon; one that is stale or
  // unreadable falls through to the marker. Only the marker's age counts, its content is empty.
  if (auto png = site_icon_path(folder, host, "png")) {
    if (auto age = age_of(*png, now); age && *age < kPngFresh) {
      if (auto bytes = base::read_file(*png, kIconLimit))
        return IconCacheEntry{IconCacheEntry::Kind::Png, std::move(*bytes)};
    }
  }
  if (auto marker = site_icon_path(folder, host, "none")) {
    if (auto age = age_of(*marker, now); age && *age < kMarkerFresh)
      return IconCacheEntry{IconCacheEntry::Kind::NoIcon, {}};
  }
  return std::nullopt;
}

base::Result<void, std::string> store(const fs::path& folder, std::string_view host,
                                      const std::optional<Icon>& icon) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::io_text(ec));
  // create_directories leaves an existing folder's mode alone, so it is set on each store.
  if (::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(base::io_text(std::error_code(errno, std::generic_category())));
  std::vector<std::uint8_t> bytes;
  if (icon) {
    auto png = encode_png(*icon);
    if (!png) return std::unexpected(png.error());
    bytes = std::move(*png);
  }
  const auto path = site_icon_path(folder, host, icon ? "png" : "none");
  if (!path) return std::unexpected(std::string("not a host"));
  auto written = write_in_place(*path, bytes);
  if (!written) return std::unexpected(written.error());
  return {};
}

base::Result<void, std::error_code> clear_cache(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
  return {};
}

std::optional<Icon> icon_for_host(const fs::path& folder, std::string_view host,
                                  const Switches& switches, const StoreGate& may_store) {
  const auto now = std::chrono::system_clock::now();
  if (auto cached = load_cached(folder, host, now)) {
    if (cached->kind == IconCacheEntry::Kind::NoIcon) return std::nullopt;
    auto icon = decode_icon(cached->png);
    if (icon) return std::move(*icon);
    // Falls through to a fresh fetch, which writes over the damaged file if it succeeds.
    log_line(fmt::format("tovarn-pass: the kept icon of {} is damaged: {}\n", host,
                         to_string(icon.error())));
  }
  std::optional<Icon> result;
  // Any failure, a timeout as well as a missing icon, leaves result empty, and an empty result is
  // stored as a marker.
  auto fetched = fetch_icon(host, switches.allow_http, switches.allow_private, switches.fetch);
  if (fetched)
    result = std::move(*fetched);
  else
    log_line(
        fmt::format("tovarn-pass: no site icon for {}: {}\n", host, to_string(fetched.error())));
  const auto keep = [&] {
    if (auto stored = store(folder, host, result); !stored)
      log_line(fmt::format("tovarn-pass: could not keep a site icon: {}\n", stored.error()));
  };
  // The icon is returned even when the gate declines to store it.
  if (may_store)
    may_store(keep);
  else
    keep();
  return result;
}

void request_icon(IconWorker& worker, const std::string& host) {
  if (!worker.requested.insert(host).second) return;
  (void)worker.requests.send(host);
}

IconWorker spawn_icon_thread(fs::path folder, Switches switches, ui::Waker waker) {
  auto [request_sender, request_receiver] = base::channel<std::string>();
  auto [result_sender, result_receiver] = base::channel<IconResult>();
  // Held by both sides: the gate in icon_loop and SiteIcons::clear must lock the same mutex.
  auto lock = std::make_shared<std::mutex>();
  ThreadData data{std::move(folder),        std::move(switches), std::move(request_receiver),
                  std::move(result_sender), std::move(waker),    lock};
  base::start_worker(
      "tovarn-pass", [data = std::move(data)]() mutable { icon_loop(std::move(data)); },
      kThreadName);
  return IconWorker{std::move(request_sender), std::move(result_receiver), {}, std::move(lock)};
}

ImageMaker rgba_images() {
  return [](std::uint32_t width, std::uint32_t height,
            const std::shared_ptr<const std::vector<std::uint8_t>>& pixels)
             -> base::Result<ui::RgbaImage, std::string> {
    return ui::RgbaImage{width, height, pixels};
  };
}

SiteIcons::SiteIcons(fs::path cache_folder, Switches switches)
    : cache_folder_(std::move(cache_folder)), switches_(std::move(switches)) {}

std::optional<ui::RgbaImage> SiteIcons::icon_of(bool site_icons, const vault::Login& login) {
  if (!site_icons) return std::nullopt;
  if (login.icon && login.icon->letter_only) return std::nullopt;
  std::optional<std::string> host;
  // The first website that yields a host decides; the others are not tried even if it has no icon.
  for (const auto& website : login.websites)
    if ((host = host_of(website.view()))) break;
  if (!host) return std::nullopt;
  if (auto it = images_.find(*host); it != images_.end()) return it->second;
  // asked_ keeps the host after its answer came, so one without an icon is not queued again until
  // clear.
  if (asked_.insert(*host).second) queue_.push_back(std::move(*host));
  return std::nullopt;
}

base::Result<void, std::error_code> SiteIcons::clear() {
  if (worker_) {
    // This copy keeps the mutex alive while reset destroys the worker's own pointer to it. A store
    // already running holds the lock, so clear waits for it and then deletes its file; a later one
    // finds the senders gone and writes nothing.
    const auto lock = worker_->store_lock;
    std::lock_guard guard(*lock);
    worker_.reset();
  }
  queue_.clear();
  asked_.clear();
  fetched_.clear();
  images_.clear();
  return clear_cache(cache_folder_);
}

bool update_icons(SiteIcons& icons, ui::WindowId window, const ui::Waker& waker,
                  const ImageMaker& make_image, bool site_icons) {
  if (!site_icons) return false;
  // The thread needs a waker, so it starts with the first call here, and again after clear.
  if (!icons.worker_)
    icons.worker_ = spawn_icon_thread(icons.cache_folder_, icons.switches_, waker);
  for (const auto& host : icons.queue_) request_icon(*icons.worker_, host);
  icons.queue_.clear();

  bool changed = false;
  while (auto result = icons.worker_->results.try_recv()) {
    std::optional<SiteIcons::Kept> kept;
    if (result->icon)
      kept = SiteIcons::Kept{
          result->icon->width, result->icon->height,
          std::make_shared<const std::vector<std::uint8_t>>(std::move(result->icon->pixels))};
    icons.fetched_[result->host] = std::move(kept);
    icons.images_.erase(result->host);
    changed = true;
  }
  // Images are made for one window; with another they are rebuilt from the pixels in fetched_,
  // without a new fetch.
  if (icons.image_window_ != window) {
    icons.images_.clear();
    icons.image_window_ = window;
    changed = true;
  }
  for (const auto& [host, kept] : icons.fetched_) {
    // An empty entry records a host without an icon, so there is nothing to build.
    if (!kept || icons.images_.contains(host)) continue;
    auto image = make_image(kept->width, kept->height, kept->pixels);
    if (image)
      icons.images_.emplace(host, std::move(*image));
    else
      log_line(fmt::format("tovarn-pass: cannot show the icon of {}: {}\n", host, image.error()));
  }
  return changed;
}

bool update_icons(SiteIcons& icons, ui::WindowContext& ctx, bool site_icons) {
  return update_icons(icons, ctx.window, ctx.loop.waker(), rgba_images(), site_icons);
}

}  // namespace tovarn::pass::siteicons
