#pragma once
// The clipboard: copies out, and the copies of other programs in.
//
// Writing: `write_secret` marks the copy (x-kde-passwordManagerHint) so that clipboard managers
// and histories skip it, and keeps the text in zeroing memory up to Qt's own copy; `clear`
// empties the clipboard only while it still holds this program's last copy, so clearing a
// copied password later never wipes what the user copied since.
//
//   TOVARN_TRY(board, services.clipboard());        // the handle, or why there is none
//   TOVARN_TRY_VOID(board->write_secret(password));
//   ... 30 s later: TOVARN_TRY_VOID(board->clear());
//
// Watching: after `watch`, every change arrives as ClipboardChanged; its marks say whether the
// copy is this program's own, or another program marked it secret or transient. Read a change's
// offers by naming the change; a newer copy makes the read fail as Stale, an offer beyond the
// watch's limits as TooLarge:
//
//   auto text = board->read_text(&changed.change);
//   if (!text && kind(text.error()) == ClipboardError::Kind::Stale) return;  // skip it
//
// A test uses fakes::FakeClipboard, which plays the other programs too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/icon.hpp"

namespace tovarn::ui::desktop {

inline constexpr std::size_t kDefaultOfferLimit = 10 * 1024 * 1024;
inline constexpr std::uint64_t kDefaultPixelLimit = 64ull * 1024 * 1024;  // 8192 × 8192

struct WatchOptions {
  bool text = true;
  bool html = true;
  bool picture = true;
  // Reads keep the last watch's limits (these, before any watch).
  std::size_t max_offer_bytes = kDefaultOfferLimit;  // per offer
  std::uint64_t max_pixels = kDefaultPixelLimit;     // of a picture, known before it is decoded
  friend bool operator==(const WatchOptions&, const WatchOptions&) = default;
};

// Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Failures: NotOwner (another program took the clipboard at once), EmptyPicture.
  virtual ClipboardResult<void> write_text(std::string_view text) = 0;
  virtual ClipboardResult<void> write_secret(const base::SecretString& text) = 0;
  virtual ClipboardResult<void> write_html(std::string_view text, std::string_view html) = 0;
  virtual ClipboardResult<void> write_picture(const RgbaImage& picture) = 0;
  // Empties the clipboard only while it still holds this program's last copy.
  virtual ClipboardResult<void> clear() = 0;

  // Changes arrive as ClipboardChanged events; NotReported when the desktop cannot tell.
  virtual ClipboardResult<void> watch(const WatchOptions& options) = 0;
  virtual void unwatch() = 0;

  // What the clipboard holds now (none: no such offer), or, given a change, what that change
  // offered (Stale once a newer change replaced it).
  virtual ClipboardResult<std::optional<std::string>> read_text(
      const ClipboardChange* change = nullptr) = 0;
  virtual ClipboardResult<std::optional<std::string>> read_html(
      const ClipboardChange* change = nullptr) = 0;
  virtual ClipboardResult<std::optional<RgbaImage>> read_picture(
      const ClipboardChange* change = nullptr) = 0;
};

}  // namespace tovarn::ui::desktop
