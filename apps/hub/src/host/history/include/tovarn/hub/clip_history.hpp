#pragma once
// The hub's clipboard history: one clip store per server with its sync worker, the copies the
// user makes turned into clips (secret-looking ones kept in memory for a minute only), the pause,
// collect mode, and the one merged list the clip picker shows.
//
// Everything here runs on the hub's main thread. The hub program reaches its own state (vault
// keys, device settings, Server pages, tray) through `ClipHost`, which it implements; time and
// wake-ups come from the loop's `ui::Context`.
//
//   history::ClipHistory clips(std::move(stores));        // one ClipStore per server, in order
//   ... start hook:  clips.clipboard = board or its error's text;
//                    history::apply_recording_switch(clips, host);
//                    for (auto& s : clips.stores) s.start_sync(ctx.waker());
//   ... ClipboardChanged: if (history::clipboard_changed(clips, host, ctx, e.change)) redraw();
//   ... tick:             if (history::tick(clips, host, ctx)) redraw();
//
// Texts the user copied never reach standard error: the lines written there carry error texts
// only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/rounds.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/clips/kind.hpp"
#include "tovarn/clips/record.hpp"
#include "tovarn/clips/worker.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::hub {

namespace clips {
// How a secret's text is shown: trimmed, then a key block's opening line ("-----BEGIN ...",
// longer than 10 characters) as it stands, else its first 4 characters and twelve "•".
[[nodiscard]] std::string masked_secret(std::string_view text);
}  // namespace clips

namespace history {

// ---- what the hub tells the clip history

// A server's vault as the vault window knows it.
enum class VaultState { None, NoVault, Locked, Unlocked };

// The device settings the clip history reads.
struct ClipSettings {
  bool clips = true;                     // record copies, and the picker's shortcut
  std::vector<std::string> clips_off{};  // server folder names whose clips are not recorded
  std::optional<std::string> quick_note_server{};
  std::uint32_t clips_days = 7;  // how long clips are kept; 0 counts as 1
};

// The hub's two clip items in the tray.
enum class TrayItem { Pause, Collect };

inline constexpr std::string_view kPauseLabel = "Pause clips for 15 minutes";
inline constexpr std::string_view kResumeLabel = "Resume clips";
inline constexpr std::string_view kCollectLabel = "Collect copies";

// The hub's side, implemented over its state. Main thread only.
class ClipHost {
 public:
  virtual ~ClipHost() = default;
  // A copy of the keyring of that vault while it is unlocked; it wipes itself when dropped.
  [[nodiscard]] virtual std::optional<vault::Keyring> vault_keys(std::uint64_t vault_id) = 0;
  [[nodiscard]] virtual VaultState vault_state(std::uint64_t vault_id) = 0;
  [[nodiscard]] virtual ClipSettings settings() = 0;
  // How the server names this device: the `welcome` of the server's last Status reply; empty
  // with no server page, no status yet, while connecting or after a problem.
  [[nodiscard]] virtual std::string device_name(std::uint64_t vault_id) = 0;
  virtual void set_tray_label(TrayItem item, std::string_view label) = 0;
};

// ---- the stores

// One server's clips.db, opened on first use, and its clip-sync worker.
class ClipStore {
 public:
  ClipStore(const client::ServerDirs& dirs, std::uint64_t vault_id);

  std::string name;                  // the server's folder name
  std::filesystem::path clips_path;  // clips.db in its data folder
  std::filesystem::path config_dir;  // its profile folder (server.addr, keys)
  std::filesystem::path notes_path;  // notes.db in its data folder
  std::optional<sync::LocalStore> store;
  std::uint64_t vault_id = 0;
  struct Sync {
    base::Sender<base::Nudge> nudge;
    base::Receiver<tovarn::clips::ClipSyncStatus> statuses;
  };
  std::optional<Sync> sync;

  // The open store, opening it the first time; a failure keeps nothing, so the next call tries
  // again. "Could not open the clips: ..."
  [[nodiscard]] base::Result<sync::LocalStore*, std::string> open();
  // Creates the profile folder (0700) and starts the worker, replacing any earlier one. A folder
  // that cannot be made says "tovarn-hub: the clips will not sync: ..." and starts nothing.
  void start_sync(const ui::Waker& waker);
  // Asks the worker for a run now, when there is one.
  void nudge_sync();

 private:
  client::ServerDirs dirs_;
};

// ---- secret clips

// A secret-looking copy, kept only here and only for a minute.
struct SecretClip {
  base::SecretString text;
  ui::Instant expires{};
  proto::ItemId id{};
  std::int64_t copied_at = 0;  // ms since 1970
};

// Newest first, one entry per text.
class SecretClips {
 public:
  [[nodiscard]] const std::vector<SecretClip>& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Drops the entries whose time is up at `now`, or every entry.
  void retain_unexpired(bool drop_all, ui::Instant now);
  void remove_text(std::string_view text);
  void remove_id(const proto::ItemId& id);
  void push_front(SecretClip clip);

 private:
  std::vector<SecretClip> entries_;
};

// ---- collect mode

struct Collecting {
  struct Location {
    std::uint64_t vault_id = 0;
    proto::ItemId id{};
  };
  std::vector<Location> locations;  // at most one per vault id
  base::SecretString text;
  std::uint64_t count = 0;
};

// ---- the whole history

inline constexpr std::string_view kClipboardNotOpen = "the clipboard opens as tovarn hub starts";

struct ClipHistory {
  explicit ClipHistory(std::vector<ClipStore> stores);

  std::vector<ClipStore> stores;
  SecretClips secrets;
  std::optional<std::string> not_recorded;
  std::optional<Collecting> collecting;
  std::optional<ui::Instant> paused_until;
  std::optional<ui::Instant> last_expiry;
  // The hub's own clipboard, or why there is none.
  std::variant<ui::desktop::Clipboard*, std::string> clipboard{std::string(kClipboardNotOpen)};
  // Pictures already shrunk for the picker (72 and 800 pixels), by the clip id of their entry's
  // first location.
  std::map<proto::ItemId, ui::RgbaImage> thumbnails;
  std::map<proto::ItemId, ui::RgbaImage> previews;
  bool recording_applied = false;
};

// ---- which stores

struct UnlockedStore {
  std::size_t index = 0;  // in ClipHistory::stores
  vault::Keyring keyring;
};

// In store order, every store whose vault is unlocked, with a copy of its keyring.
[[nodiscard]] std::vector<UnlockedStore> unlocked_clip_stores(const ClipHistory& history,
                                                              ClipHost& host);
// Those of `unlocked` that take new copies: all of them with fewer than two stores, else those
// whose folder name is not in `clips_off`.
[[nodiscard]] std::vector<UnlockedStore> recording_stores(const ClipHistory& history,
                                                          ClipHost& host,
                                                          std::vector<UnlockedStore> unlocked);
[[nodiscard]] std::string device_name(const ClipHistory& history, ClipHost& host,
                                      std::size_t index);
// The vault the picker's unlock field asks for: the first locked one among the recording
// stores', else the first of those, else the first server's; none without stores.
[[nodiscard]] std::optional<std::uint64_t> server_to_unlock(const ClipHistory& history,
                                                            ClipHost& host);

// ---- recording copies

inline constexpr std::uint64_t kMaxPictureBytes = 10 * 1024 * 1024;
// Every picture the watch lets through decodes within the PNG reader's 64 MiB frame bound.
inline constexpr std::uint64_t kMaxPicturePixels = 16 * 1024 * 1024;
inline constexpr auto kSecretLife = std::chrono::seconds(60);
inline constexpr auto kPauseLength = std::chrono::seconds(900);

// Starts or stops watching the clipboard when the setting `clips` changed since the last call.
void apply_recording_switch(ClipHistory& history, ClipHost& host, ui::Context& ctx);
// Logs why copies are not heard of and keeps the sentence for the windows.
void copies_not_recorded(ClipHistory& history, const ui::desktop::ClipboardError& error);

// A copy replaced before it was read: skipped without a word.
struct StaleCopy {};
struct NothingToKeep {};
using ReadCopy = std::variant<NothingToKeep, StaleCopy, tovarn::clips::ClipContent>;
[[nodiscard]] base::Result<ReadCopy, std::string> read_copy(
    ui::desktop::Clipboard& clipboard, const ui::desktop::ClipboardChange& change);

// The picture a copy offered: none, its pixels, or why it could not be read.
using OfferedPicture = std::variant<std::monostate, ui::RgbaImage, std::string>;
[[nodiscard]] base::Result<std::optional<tovarn::clips::ClipContent>, std::string>
clip_from_clipboard(const std::optional<base::SecretString>& text,
                    const std::optional<base::SecretString>& html, const OfferedPicture& picture);
[[nodiscard]] base::SecretString html_to_text(std::string_view html);
// Whether the first line is one web, file or data address.
[[nodiscard]] bool text_is_link(std::string_view text);

// Collects, keeps as a secret clip, or keeps in every recording store; whether the list changed.
[[nodiscard]] base::Result<bool, std::string> take_copy(ClipHistory& history, ClipHost& host,
                                                        ui::Context& ctx,
                                                        tovarn::clips::ClipContent content);
[[nodiscard]] base::Result<bool, std::string> keep_copy(ClipHistory& history, ClipHost& host,
                                                        ui::Context& ctx,
                                                        tovarn::clips::ClipContent content);
// Drops the secret clips whose minute is up (all of them once no vault is unlocked), asks for a
// wake-up at the next one's end, and ends collect mode when it cannot go on.
bool expire_secret_clips(ClipHistory& history, ClipHost& host, ui::Context& ctx);

[[nodiscard]] bool is_paused(const ClipHistory& history, ui::Instant now);
// The tray's pause item: resumes, or pauses for 15 minutes (ending collect mode).
void toggle_pause(ClipHistory& history, ClipHost& host, ui::Context& ctx);

// ---- the hub's handlers, their clip parts

// A change the desktop reported: the marks, the setting and the pause filter it; the copy is
// read and taken; failures go to standard error. Whether the clip list changed.
bool clipboard_changed(ClipHistory& history, ClipHost& host, ui::Context& ctx,
                       const ui::desktop::ClipboardChange& change);
// The clip steps of the hub's tick: secret expiry, the workers' statuses (conflicts settled),
// the end of a pause, the hourly expiry of old clips. Whether the clip list changed.
bool tick(ClipHistory& history, ClipHost& host, ui::Context& ctx);

inline constexpr std::size_t kKeepClips = 500;
inline constexpr auto kExpiryEvery = std::chrono::seconds(3600);

// ---- collect mode

[[nodiscard]] base::Result<void, std::string> start_collecting(ClipHistory& history, ClipHost& host,
                                                               ui::Context& ctx);
[[nodiscard]] base::Result<bool, std::string> collect_copy(ClipHistory& history, ClipHost& host,
                                                           std::string_view text);
// Puts the collected text on the clipboard; the number of copies collected.
[[nodiscard]] base::Result<std::uint64_t, std::string> stop_collecting(ClipHistory& history,
                                                                       ClipHost& host);
bool end_collect_if_stopped(ClipHistory& history, ClipHost& host, ui::Context& ctx);

// ---- the visible list

struct VisibleClip {
  std::string device;
  tovarn::clips::ClipContent content;
  std::int64_t copied_at = 0;
  bool pinned = false;
  struct Location {
    std::size_t store = 0;
    proto::ItemId id{};
    friend bool operator==(const Location&, const Location&) = default;
  };
  std::vector<Location> locations;
};

struct ClipDetails {
  std::string title;
  std::string detail;
  std::string copied;
  std::optional<ui::RgbaImage> preview;
  tovarn::clips::ClipKind kind;
  bool secret = false;
};

// Every unlocked store's clips, equal contents merged; pinned first, then newest first.
[[nodiscard]] base::Result<std::vector<VisibleClip>, std::string> visible_clips(
    ClipHistory& history, ClipHost& host);
// `search` is already trimmed and lower-cased.
[[nodiscard]] bool matches_search(std::string_view search, std::string_view candidate);
// The text a search looks in: a text, a rich clip's plain text, nothing for a picture.
[[nodiscard]] std::string_view search_text(const tovarn::clips::ClipContent& content);
[[nodiscard]] ClipDetails secret_row_text(const SecretClip& clip, std::int64_t now_ms);
[[nodiscard]] ClipDetails clip_row_text(const VisibleClip& clip,
                                        std::optional<ui::RgbaImage> preview, std::int64_t now_ms);
// "12 KB" below 1 MiB, else "1.5 MB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  base::SecretBytes pixels;  // RGBA
};
// Box-filtered down so that neither side exceeds `largest`; never enlarged. A picture with a
// zero side comes back as it is.
[[nodiscard]] Picture shrink_picture(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba, std::uint32_t largest);

}  // namespace history
}  // namespace tovarn::hub
