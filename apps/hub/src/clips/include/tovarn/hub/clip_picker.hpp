#pragma once
// The clip picker, "tovarn clips": a small window the user calls up with Ctrl+Alt+V to find a
// copy of earlier and copy it again (changed, as plain text), open it, save it to the notes, pin
// or delete it; while no vault is open it asks for the master password instead.
//
// The hub shell owns the window. Per frame it builds the model from the clip history and draws
// it; every batch of the window's events goes to `history::clip_action`, which turns them into
// `ClipAction`s and carries them out:
//
//   hub_view:    clips::view(*hub.picker, b, clips::picker_model(hub, now));
//   hub_update:  if (history::clip_action(hub, w, events)) close the picker;
//                history::expire_secret_clips(...);
//                if (clips::refresh_pictures(hub, w.loop) || !events.empty()) w.redraw();
//
// Everything here runs on the hub's main thread; the hub reaches it through `PickerHost`, which
// the hub's state implements over the vault window, the Server pages and the desktop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/clips/kind.hpp"
#include "tovarn/clips/record.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/desktop/opener.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::hub {

namespace clips {

namespace tc = ::tovarn::clips;

inline constexpr std::string_view kPickerTitle = "tovarn clips";
inline constexpr int kPickerWidth = 840;
inline constexpr int kPickerHeight = 540;
inline constexpr std::size_t kShownRows = 8;

// One entry of the list as the picker last drew it.
struct ShownEntry {
  proto::ItemId id{};  // a secret clip's, or one of the stored copies' ids
  tc::ClipKind kind;
  bool secret = false;
  bool pinned = false;  // any of its copies
};

// The picker window's state, present while the window is open.
struct ClipPicker {
  explicit ClipPicker(ui::WindowId id) : window(id) {}

  ui::WindowId window{};
  ui::PasswordField unlock{"Master password"};
  std::string search;
  ui::WidgetId search_field{};  // none while the list is not shown
  std::size_t selected = 0;
  std::vector<ShownEntry> entries;
  std::vector<std::pair<ui::WidgetId, proto::ItemId>> rows;  // as drawn
  std::optional<std::string> error;
  std::optional<std::string> notice;
  struct Menu {
    ui::PopupMenu popup;
    proto::ItemId clip{};
  };
  std::optional<Menu> menu;
  bool focus_request = true;
  bool shortcuts_bound = false;
  std::shared_ptr<ui::ActionSet> shortcuts;  // the window's own keys, made once
};

// A row of the list.
struct ClipRow {
  std::string preview;
  std::string meta;
  proto::ItemId id{};
  tc::ClipKind kind;
  std::optional<ui::RgbaImage> thumbnail;  // pictures, once shrunk
  bool pinned = false;
  bool secret = false;
};

struct ListModel {
  std::vector<ClipRow> rows;
  std::optional<history::ClipDetails> details;  // of the selected row
  std::optional<std::string> error;             // the list could not be read
  std::optional<std::uint64_t> collecting;      // copies collected so far
  bool paused = false;
  bool off = false;
  bool not_recorded = false;
};
struct LockedModel {
  std::optional<std::string> label;  // with two or more servers
  std::optional<std::string> notice;
  bool unlocking = false;
};
struct NoVaultModel {};
using PickerModel = std::variant<ListModel, LockedModel, NoVaultModel>;

}  // namespace clips

// What the picker asks of the hub beyond the clip history's own needs.
class PickerHost : public history::ClipHost {
 public:
  [[nodiscard]] virtual history::ClipHistory& clip_history() = 0;
  [[nodiscard]] virtual std::optional<clips::ClipPicker>& picker_state() = 0;
  struct Vault {
    bool exists = false;
    bool unlocking = false;
    std::optional<std::string> notice;  // the lock screen's error notice
  };
  [[nodiscard]] virtual Vault vault(std::uint64_t vault_id) = 0;
  [[nodiscard]] virtual std::size_t server_count() = 0;
  // The name the server reported, else its typed address, else "the server"; empty without
  // such a server.
  [[nodiscard]] virtual std::string server_label(std::uint64_t vault_id) = 0;
  virtual void unlock_server(std::uint64_t vault_id, base::SecretString password) = 0;
  // Stores a new unfiled note in that server's notes.db, then sends it with a one-shot sync;
  // none, or the text the picker shows.
  [[nodiscard]] virtual std::optional<std::string> save_note(std::uint64_t vault_id,
                                                             const vault::Keyring& keys,
                                                             std::string_view text,
                                                             std::span<const std::string> tags) = 0;
  // None when the hub has no desktop (tests without one).
  [[nodiscard]] virtual ui::desktop::Opener* opener() = 0;
};

// What the picker's keys, clicks and menu ask of the clip history.
namespace clip_action {
struct Copy {
  proto::ItemId id;
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct CopyPlain {
  proto::ItemId id;
  friend bool operator==(const CopyPlain&, const CopyPlain&) = default;
};
struct OpenLink {
  proto::ItemId id;
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
struct SaveToNotes {
  proto::ItemId id;
  friend bool operator==(const SaveToNotes&, const SaveToNotes&) = default;
};
struct Transform {
  proto::ItemId id;
  unsigned transform = 0;
  friend bool operator==(const Transform&, const Transform&) = default;
};
struct TogglePin {
  proto::ItemId id;
  friend bool operator==(const TogglePin&, const TogglePin&) = default;
};
struct Delete {
  proto::ItemId id;
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct KeepClipboard {
  friend bool operator==(const KeepClipboard&, const KeepClipboard&) = default;
};
struct ToggleCollect {
  friend bool operator==(const ToggleCollect&, const ToggleCollect&) = default;
};
struct Unlock {
  base::SecretString password;
  friend bool operator==(const Unlock&, const Unlock&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace clip_action

using ClipAction =
    std::variant<clip_action::Copy, clip_action::CopyPlain, clip_action::OpenLink,
                 clip_action::SaveToNotes, clip_action::Transform, clip_action::TogglePin,
                 clip_action::Delete, clip_action::KeepClipboard, clip_action::ToggleCollect,
                 clip_action::Unlock, clip_action::Close>;

namespace clips {

// The picker's model for this frame, from the clip history (thumbnails and the preview from its
// caches).
[[nodiscard]] PickerModel picker_model(PickerHost& hub, ui::Instant now, std::int64_t now_ms);
void view(ClipPicker& picker, ui::Builder& b, const PickerModel& model);
// One batch of the window's events: the selection, the search and the menu change here; the rest
// comes back as actions, in order.
[[nodiscard]] std::vector<ClipAction> actions(ClipPicker& picker, ui::WindowState& state,
                                              std::span<const ui::Event> events);
// Opens the clip menu for the selected entry (replacing an open one).
void clip_menu(ClipPicker& picker, ui::MenuAnchor at);
[[nodiscard]] ClipRow clip_row(const proto::ItemId& id, const tc::ClipContent& content, bool pinned,
                               std::string meta);
ui::WidgetId kind_tile(ui::Builder& b, ui::WidgetId parent, const tc::ClipKind& kind,
                       const std::optional<ui::RgbaImage>& picture, bool secret, float size);
// The "Change and copy" items a kind offers: each one's transform number and label.
struct TransformItem {
  unsigned transform = 0;
  std::string_view label;
  friend bool operator==(const TransformItem&, const TransformItem&) = default;
};
[[nodiscard]] std::vector<TransformItem> transform_items(const tc::ClipKind& kind);
// A colour as "rgb(r, g, b)", or "rgba(r, g, b, a)" with two decimals below full alpha.
[[nodiscard]] std::string rgb_text(const tc::kind::Rgba& rgba);

// Decodes each picture row's PNG once, when its thumbnail (or, for the selected row, its
// preview) is missing, and caches what it makes. Whether anything was cached.
bool refresh_pictures(PickerHost& hub, ui::Context& ctx);

}  // namespace clips

namespace host {
// The picture scaled down (never up) so that its longer side fits `size`, as a toolkit image.
[[nodiscard]] base::Result<ui::RgbaImage, std::string> thumbnail(
    const base::Result<tovarn::clips::image::RawPicture, std::string>& picture, std::uint32_t size);
}  // namespace host

namespace history {

// Carries out the picker window's batch of events; true when the picker is to close.
[[nodiscard]] bool clip_action(PickerHost& hub, ui::WindowContext& w,
                               std::span<const ui::Event> events);
// The entry one of whose locations has the id.
[[nodiscard]] base::Result<VisibleClip, std::string> find_clip(PickerHost& hub,
                                                               const proto::ItemId& id);
// The same, refusing secret clips.
[[nodiscard]] base::Result<VisibleClip, std::string> find_text_clip(PickerHost& hub,
                                                                    const proto::ItemId& id);
[[nodiscard]] base::Result<void, std::string> copy_clip(PickerHost& hub, ui::Context& ctx,
                                                        const proto::ItemId& id);
// Writes the text to the clipboard (marked secret when it looks like one) and keeps it.
[[nodiscard]] base::Result<void, std::string> copy_text(PickerHost& hub, ui::Context& ctx,
                                                        std::string_view text);
[[nodiscard]] std::optional<std::string> link_target(const tovarn::clips::ClipContent& content);
[[nodiscard]] std::optional<std::string> note_text(const tovarn::clips::ClipContent& content);

}  // namespace history
}  // namespace tovarn::hub
