/*
 * Builds what the clip picker shows from the clip history and carries out what the user asks of
 * it. Per frame, picker_model settles whether the window shows the list, the unlock prompt or the
 * no-vault state, while refresh_pictures fills the two image caches the model reads, so a new
 * picture may first appear without its image. Each event batch enters through
 * history::clip_action, which runs the resulting actions in order and puts each failure or notice
 * into the picker's state. Secret clips live in a list of their own, so functions taking an id
 * look there before they search the stored entries.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/clips/transform.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::hub {

namespace {

namespace tc = ::tovarn::clips;
namespace k = tc::kind;
namespace a = clip_action;

// An action's outcome: a notice, none, or the failure for the error line.
using Outcome = base::Result<std::optional<std::string>, std::string>;

// Finds the secret clip with this id, or null when the id belongs to a stored clip or to nothing.
// The pointer refers into the history's own list, so it must not be used after that list changes;
// delete_clip therefore uses the result only as a test before it removes the entry.
const history::SecretClip* secret_of(const history::ClipHistory& h, const proto::ItemId& id) {
  for (const auto& s : h.secrets.entries())
    if (s.id == id) return &s;
  return nullptr;
}

// The history's clipboard member holds either a usable board or the text saying why there is none.
// Callers get the board pointer or a ready error line, so they need not look into the variant
// themselves.
base::Result<ui::desktop::Clipboard*, std::string> writable(const history::ClipHistory& h) {
  if (const auto* why = std::get_if<std::string>(&h.clipboard))
    return std::unexpected(fmt::format("The clipboard cannot be written: {}", *why));
  return std::get<ui::desktop::Clipboard*>(h.clipboard);
}

// Copies the pixels into a buffer that the image shares ownership of, so the caller's decoded or
// shrunk picture may go away while the toolkit still holds the image.
ui::RgbaImage to_image(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) {
  return {width, height,
          std::make_shared<const std::vector<std::uint8_t>>(rgba.begin(), rgba.end())};
}

// Trims first and then lowers the case, so a search typed as "  Foo " is matched as "foo".
std::string lowered(std::string_view s) {
  return std::string(text::to_lower(text::trim(s)).view());
}

// Turns a clipboard result into a bool, which gives the visitor branches in write_content one
// common return type. The failure text is touched only when the write failed.
bool written_or(const ui::desktop::ClipboardResult<void>& r, std::string_view what,
                std::string& failure) {
  if (r) return true;
  failure = fmt::format("{}: {}", what, base::error_chain(r.error()));
  return false;
}

}  // namespace

// ---- the model and the pictures

namespace clips {

// The checks run from the outside in: with no unlocked store the list cannot be built, so the
// answer is the unlock prompt for the server that server_to_unlock names, or the no-vault state
// when it names none or that vault does not exist. One unlocked store is enough to show the list,
// even if other servers stay locked.
PickerModel picker_model(PickerHost& hub, ui::Instant now, std::int64_t now_ms) {
  history::ClipHistory& h = hub.clip_history();
  ClipPicker& p = *hub.picker_state();
  if (history::unlocked_clip_stores(h, hub).empty()) {
    const auto vault_id = history::server_to_unlock(h, hub);
    if (!vault_id) return NoVaultModel{};
    PickerHost::Vault vault = hub.vault(*vault_id);
    if (!vault.exists) return NoVaultModel{};
    LockedModel m{
        .label = std::nullopt, .notice = std::move(vault.notice), .unlocking = vault.unlocking};
    // The server's name is worth showing only when the user could confuse it with another one.
    if (hub.server_count() >= 2) m.label = hub.server_label(*vault_id);
    return m;
  }

  ListModel m;
  m.paused = history::is_paused(h, now);
  m.off = !hub.settings().clips;
  m.not_recorded = h.not_recorded.has_value();
  if (h.collecting) m.collecting = h.collecting->count;
  const std::string search = lowered(p.search);
  const auto now_u = static_cast<std::uint64_t>(now_ms);

  // Runs parallel to the secret rows: secrets[i] is the clip behind m.rows[i]. Secret rows are
  // added before all stored ones, and the lookup of the selected row's details further down
  // depends on that order.
  std::vector<const history::SecretClip*> secrets;
  for (const auto& s : h.secrets.entries())
    if (history::matches_search(search, s.text.view())) {
      ClipRow row{.preview = masked_secret(s.text.view()),
                  .meta = fmt::format("{}, on this device only",
                                      ui::time_ago(static_cast<std::uint64_t>(s.copied_at), now_u)),
                  .id = s.id,
                  .kind = k::Text{},
                  .thumbnail = std::nullopt,
                  .pinned = false,
                  .secret = true};
      m.rows.push_back(std::move(row));
      secrets.push_back(&s);
    }

  // Holds the entries that pass the search, in the order their rows are added. If the stores
  // cannot be read it stays empty and the error is reported, while the secret rows already built
  // are still shown.
  std::vector<history::VisibleClip> visible;
  if (auto listed = history::visible_clips(h, hub); !listed)
    m.error = std::move(listed.error());
  else
    for (auto& entry : *listed)
      if (history::matches_search(search, history::search_text(entry.content)))
        visible.push_back(std::move(entry));

  // Tells whether the entry is the clip that copies are being collected into. Both sides may have
  // several locations, one per stored copy, so a single shared id is enough.
  auto collecting = [&](const history::VisibleClip& e) {
    if (!h.collecting) return false;
    return std::ranges::any_of(e.locations, [&](const auto& l) {
      return std::ranges::any_of(h.collecting->locations,
                                 [&](const auto& c) { return c.id == l.id; });
    });
  };
  for (const auto& e : visible) {
    // The first location's id stands for the whole entry, both as the row's id and as the key of
    // the thumbnail and preview caches. refresh_pictures must store its images under the same key,
    // or they would not be found here.
    const proto::ItemId& first = e.locations.front().id;
    std::string meta = ui::time_ago(static_cast<std::uint64_t>(e.copied_at), now_u);
    if (collecting(e))
      meta = fmt::format("collecting, {} so far", h.collecting->count);
    else if (!e.device.empty())
      meta = fmt::format("{}, {}", meta, e.device);
    ClipRow row = clip_row(first, e.content, e.pinned, std::move(meta));
    if (auto t = h.thumbnails.find(first); t != h.thumbnails.end()) row.thumbnail = t->second;
    m.rows.push_back(std::move(row));
  }

  if (!m.rows.empty()) {
    // The selection may point past the end after the search narrowed or a clip was deleted, so it
    // is clamped for this frame: selected 7 with 3 rows shows row 2. The check for rows above
    // matters, since size() - 1 would wrap around on an empty list.
    const std::size_t at = std::min(p.selected, m.rows.size() - 1);
    if (at < secrets.size()) {
      m.details = history::secret_row_text(*secrets[at], now_ms);
    } else {
      // Row numbers count the secrets first. With 2 secrets and row 3 selected, the entry is
      // visible[1].
      const history::VisibleClip& e = visible[at - secrets.size()];
      std::optional<ui::RgbaImage> preview;
      if (auto found = h.previews.find(e.locations.front().id); found != h.previews.end())
        preview = found->second;
      m.details = history::clip_row_text(e, std::move(preview), now_ms);
    }
  }
  // Copied into the picker's state as well, and only when there is an error, so a successful read
  // does not wipe the error line left by a failed action.
  if (m.error) p.error = m.error;
  return m;
}

// Does the decoding that picker_model leaves out, so that building a frame only reads caches. A
// true result tells the caller that a redraw would show something new. With no picker open, no
// unlocked store or an unreadable list there is nothing to do and it returns false.
bool refresh_pictures(PickerHost& hub, ui::Context& ctx) {
  (void)ctx;
  history::ClipHistory& h = hub.clip_history();
  const ClipPicker* p = hub.picker_state() ? &*hub.picker_state() : nullptr;
  if (!p || history::unlocked_clip_stores(h, hub).empty()) return false;
  auto listed = history::visible_clips(h, hub);
  if (!listed) return false;
  // Taken from the entries as last drawn, not from the fresh list, because the selected index
  // counts the drawn rows. The index may be past their end, in which case no preview is made.
  const std::optional<proto::ItemId> selected =
      p->selected < p->entries.size() ? std::optional(p->entries[p->selected].id) : std::nullopt;
  bool cached = false;
  for (const auto& e : *listed) {
    const auto* picture = std::get_if<tc::content::Picture>(&e.content);
    if (!picture) continue;
    const proto::ItemId& key = e.locations.front().id;
    // The drawn id can be that of any copy of the entry, so all locations are compared, not just
    // the first one that serves as the cache key.
    const bool is_selected = selected && std::ranges::any_of(e.locations, [&](const auto& l) {
                               return l.id == *selected;
                             });
    const bool want_thumb = !h.thumbnails.contains(key);
    const bool want_preview = is_selected && !h.previews.contains(key);
    if (!want_thumb && !want_preview) continue;
    // One decode serves both sizes.
    const auto decoded = tc::image::decode_png(picture->png);
    // The thumbnail's longer side is at most 72 pixels, the preview's at most 800. A decoding
    // failure is not checked here: thumbnail() receives the whole result and passes its error on.
    if (want_thumb) {
      if (auto made = host::thumbnail(decoded, 72); made) {
        h.thumbnails.emplace(key, std::move(*made));
        cached = true;
      } else {
        std::fprintf(stderr, "tovarn-hub: no thumbnail for a picture clip: %s\n",
                     made.error().c_str());
      }
    }
    if (want_preview) {
      if (auto made = host::thumbnail(decoded, 800); made) {
        h.previews.emplace(key, std::move(*made));
        cached = true;
      } else {
        std::fprintf(stderr, "tovarn-hub: no preview for a picture clip: %s\n",
                     made.error().c_str());
      }
    }
  }
  return cached;
}

}  // namespace clips

namespace host {

// Accepts the decoder's result as it is, so one failed decode can be handed in for either size and
// comes back as the error. A shrunk picture with a side of 0 is refused rather than turned into an
// image without pixels.
base::Result<ui::RgbaImage, std::string> thumbnail(
    const base::Result<tc::image::RawPicture, std::string>& picture, std::uint32_t size) {
  if (!picture) return std::unexpected(picture.error());
  const history::Picture small =
      history::shrink_picture(picture->width, picture->height, picture->pixels, size);
  if (small.width == 0 || small.height == 0)
    return std::unexpected(std::string("the picture is empty"));
  return to_image(small.width, small.height, small.pixels);
}

}  // namespace host

// ---- the actions

namespace history {

namespace {

constexpr std::string_view kSecretOnlyCopied =
    "This looks like a secret: it can only be copied or deleted.";

// Every store among the entry's locations once, in order of first appearance.
std::vector<std::size_t> stores_of(const VisibleClip& e) {
  std::vector<std::size_t> out;
  for (const auto& l : e.locations)
    if (std::ranges::find(out, l.store) == out.end()) out.push_back(l.store);
  return out;
}

// Puts the clip on the clipboard in its own form: plain text, HTML together with its plain text,
// or pixels. Pictures are stored as PNG and must be decoded first; if that fails, the clipboard is
// left as it was and the decoder's message is returned.
Outcome write_content(ui::desktop::Clipboard& board, const tc::ClipContent& content) {
  std::string failure;
  const bool ok = std::visit(
      base::Overloaded{
          [&](const tc::content::Text& t) {
            return written_or(board.write_text(t.text.view()), "Could not copy the clip", failure);
          },
          [&](const tc::content::Rich& r) {
            return written_or(board.write_html(r.text.view(), r.html.view()),
                              "Could not copy the clip", failure);
          },
          [&](const tc::content::Picture& p) {
            auto decoded = tc::image::decode_png(p.png);
            if (!decoded) {
              failure = decoded.error();
              return false;
            }
            return written_or(
                board.write_picture(to_image(decoded->width, decoded->height, decoded->pixels)),
                "Could not copy the clip", failure);
          },
      },
      content);
  if (!ok) return std::unexpected(failure);
  return std::nullopt;
}

// Reads the clipboard's text, HTML and picture, lets clip_from_clipboard choose among them and
// hands the choice to take_copy. Failing to read the text ends the action, while a desktop that
// does not support HTML or pictures merely offers less. Other picture errors travel on as text
// inside the offer, so that clip_from_clipboard can decide whether they matter.
Outcome keep_clipboard(PickerHost& hub, ui::Context& ctx) {
  ClipHistory& h = hub.clip_history();
  if (const auto* why = std::get_if<std::string>(&h.clipboard))
    return std::unexpected(fmt::format("The clipboard cannot be read: {}", *why));
  ui::desktop::Clipboard& board = *std::get<ui::desktop::Clipboard*>(h.clipboard);
  using Kind = ui::desktop::ClipboardError::Kind;
  auto unreadable = [](const ui::desktop::ClipboardError& e) {
    return fmt::format("The clipboard cannot be read: {}", base::error_chain(e));
  };
  // Moves a string that was read into a SecretString and wipes the plain one, so that the
  // clipboard's text does not linger in ordinary memory. None stays none.
  auto secret = [](std::optional<std::string>& s) -> std::optional<base::SecretString> {
    if (!s) return std::nullopt;
    base::SecretString out(*s);
    base::wipe(std::span<char>(*s));
    return out;
  };

  auto text = board.read_text();
  if (!text) return std::unexpected(unreadable(text.error()));
  auto html = board.read_html();
  std::optional<std::string> no_html;
  if (!html && kind(html.error()) != Kind::Unsupported)
    return std::unexpected(unreadable(html.error()));
  OfferedPicture picture;
  if (auto read = board.read_picture(); read) {
    if (*read) picture = std::move(**read);
  } else if (kind(read.error()) != Kind::Unsupported) {
    picture = fmt::format("The picture on the clipboard cannot be read: {}",
                          base::error_chain(read.error()));
  }
  auto content = clip_from_clipboard(secret(*text), html ? secret(*html) : std::nullopt, picture);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!*content) return std::unexpected(std::string("The clipboard holds nothing to keep."));
  if (auto taken = take_copy(h, hub, ctx, std::move(**content)); !taken)
    return std::unexpected(std::move(taken.error()));
  return std::nullopt;
}

// One action serves both directions, depending on whether a collection is running. The count that
// stop_collecting returns only selects the wording: 0, 1 and more each have their own notice.
Outcome toggle_collect(PickerHost& hub, ui::Context& ctx) {
  ClipHistory& h = hub.clip_history();
  if (h.collecting) {
    auto stopped = stop_collecting(h, hub);
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    if (*stopped == 0) return std::string("Stopped collecting: nothing was copied meanwhile.");
    if (*stopped == 1) return std::string("Copied the one copy collected.");
    return fmt::format("Copied the {} copies collected, a line each.", *stopped);
  }
  if (auto started = start_collecting(h, hub, ctx); !started)
    return std::unexpected(std::move(started.error()));
  return std::string("Collecting: each text you copy now goes into one clip.");
}

Outcome save_to_notes(PickerHost& hub, const proto::ItemId& id) {
  ClipHistory& h = hub.clip_history();
  if (secret_of(h, id))
    return std::unexpected(std::string("A secret is not saved to tovarn notes."));
  auto entry = find_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto text = note_text(entry->content);
  if (!text) return std::unexpected(std::string("A picture cannot be saved as a note yet."));
  // The note goes to the server of the first copy unless the settings name a quick-note server
  // that also holds this clip. For a clip in stores 0 and 1, with store 1 named in the settings,
  // it goes to 1; if the named server has no copy, it stays with 0.
  std::size_t store = entry->locations.front().store;
  if (const auto wanted = hub.settings().quick_note_server) {
    auto at = std::ranges::find_if(
        entry->locations, [&](const auto& l) { return h.stores[l.store].name == *wanted; });
    if (at != entry->locations.end()) store = at->store;
  }
  const std::uint64_t vault_id = h.stores[store].vault_id;
  const auto keys = hub.vault_keys(vault_id);
  if (!keys) return std::unexpected(std::string("The vault is locked."));
  const std::string tags[] = {"clip"};
  // save_note answers with a text only on failure, so a value here is the error.
  if (auto failed = hub.save_note(vault_id, *keys, *text, tags))
    return std::unexpected(std::move(*failed));
  if (h.stores.size() < 2) return std::string("Saved to tovarn notes, tagged \"clip\".");
  return fmt::format("Saved to tovarn notes on {}, tagged \"clip\".", hub.server_label(vault_id));
}

Outcome toggle_pin(PickerHost& hub, const proto::ItemId& id) {
  ClipHistory& h = hub.clip_history();
  if (secret_of(h, id))
    return std::unexpected(std::string("A secret is not pinned: it is kept for a minute only."));
  auto entry = find_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Decided once from the whole entry and then applied to each copy, so that copies which
  // disagreed end up alike. A failure at one store returns at once and leaves the stores before it
  // already changed.
  const bool pinned = !entry->pinned;
  for (const auto& l : entry->locations) {
    ClipStore& store = h.stores[l.store];
    const auto keys = hub.vault_keys(store.vault_id);
    if (!keys) return std::unexpected(std::string("The vault is locked."));
    auto opened = store.open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto set = tc::set_pinned(**opened, *keys, l.id, pinned); !set)
      return std::unexpected(
          fmt::format("Could not pin the clip: {}", base::error_chain(set.error())));
    store.nudge_sync();
  }
  return std::nullopt;
}

Outcome delete_clip(PickerHost& hub, const proto::ItemId& id) {
  ClipHistory& h = hub.clip_history();
  if (secret_of(h, id)) {
    h.secrets.remove_id(id);
    return std::nullopt;
  }
  auto entry = find_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // An entry is one row but may have a copy in several stores, and a copy left behind would keep
  // the row in the list. A copy that is already gone counts as deleted, so the loop goes on to the
  // others.
  for (const auto& l : entry->locations) {
    ClipStore& store = h.stores[l.store];
    auto opened = store.open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto gone = tc::delete_clip(**opened, l.id);
        !gone && !gone.error().is<tc::ClipsError::Gone>())
      return std::unexpected(
          fmt::format("Could not delete the clip: {}", base::error_chain(gone.error())));
    store.nudge_sync();
  }
  return std::nullopt;
}

Outcome open_link(PickerHost& hub, const proto::ItemId& id) {
  auto entry = find_text_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto target = link_target(entry->content);
  if (!target) return std::unexpected(std::string("This clip is no link to open."));
  ui::desktop::Opener* opener = hub.opener();
  if (!opener) return std::unexpected(std::string("Could not open it: there is no desktop"));
  if (auto opened = opener->open_uri(*target); !opened)
    return std::unexpected(fmt::format("Could not open it: {}", base::error_chain(opened.error())));
  return std::nullopt;
}

// Changes the clip's text and copies the result through copy_text, which also keeps it as a clip;
// the chosen entry is not edited. For rich clips only the plain text is changed and the HTML is
// dropped.
Outcome transform_clip(PickerHost& hub, ui::Context& ctx, const proto::ItemId& id,
                       unsigned number) {
  auto entry = find_text_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (std::holds_alternative<tc::content::Picture>(entry->content))
    return std::unexpected(std::string("A picture has no text to change."));
  const auto transform = tc::transform::from_number(number);
  if (!transform) return std::unexpected(std::string("There is no such change."));
  auto changed = tc::transform::apply(*transform, search_text(entry->content));
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (auto copied = copy_text(hub, ctx, changed->view()); !copied)
    return std::unexpected(std::move(copied.error()));
  return std::nullopt;
}

Outcome copy_plain(PickerHost& hub, ui::Context& ctx, const proto::ItemId& id) {
  // Secrets take the ordinary copy path, since find_text_clip would refuse them. Nothing is lost
  // by that: copy_clip writes a secret as text anyway, with the secret mark.
  if (secret_of(hub.clip_history(), id)) {
    if (auto copied = copy_clip(hub, ctx, id); !copied)
      return std::unexpected(std::move(copied.error()));
    return std::nullopt;
  }
  auto entry = find_text_clip(hub, id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (std::holds_alternative<tc::content::Picture>(entry->content))
    return std::unexpected(std::string("A picture has no text to copy."));
  if (auto copied = copy_text(hub, ctx, search_text(entry->content)); !copied)
    return std::unexpected(std::move(copied.error()));
  return std::nullopt;
}

}  // namespace

// Lists the stored clips afresh, because an entry can change or vanish between the drawing of a
// row and the action on it. The id may be that of any copy. The entry is moved out of the local
// list, so the caller owns it.
base::Result<VisibleClip, std::string> find_clip(PickerHost& hub, const proto::ItemId& id) {
  auto listed = visible_clips(hub.clip_history(), hub);
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (auto& e : *listed)
    if (std::ranges::any_of(e.locations, [&](const auto& l) { return l.id == id; }))
      return std::move(e);
  return std::unexpected(std::string("The clip is gone."));
}

base::Result<VisibleClip, std::string> find_text_clip(PickerHost& hub, const proto::ItemId& id) {
  if (secret_of(hub.clip_history(), id)) return std::unexpected(std::string(kSecretOnlyCopied));
  return find_clip(hub, id);
}

// A secret is only written to the clipboard and nothing is stored. Any other clip is written first
// and then refreshed in its stores, so an error from a store can be reported although the
// clipboard already holds the clip.
base::Result<void, std::string> copy_clip(PickerHost& hub, ui::Context& ctx,
                                          const proto::ItemId& id) {
  (void)ctx;
  ClipHistory& h = hub.clip_history();
  if (const SecretClip* secret = secret_of(h, id)) {
    TOVARN_TRY(board, writable(h));
    if (auto written = board->write_secret(secret->text); !written)
      return std::unexpected(
          fmt::format("Could not copy the clip: {}", base::error_chain(written.error())));
    return {};
  }
  TOVARN_TRY(entry, find_clip(hub, id));
  TOVARN_TRY(board, writable(h));
  if (auto written = write_content(*board, entry.content); !written)
    return std::unexpected(std::move(written.error()));

  // Taken once before the loop, so that the copies in all stores get the same time.
  const auto copied_at = static_cast<std::uint64_t>(proto::unix_time_ms());
  for (const std::size_t index : stores_of(entry)) {
    ClipStore& store = h.stores[index];
    const auto keys = hub.vault_keys(store.vault_id);
    if (!keys) continue;  // locked meanwhile: that copy keeps its time
    TOVARN_TRY(opened, store.open());
    if (auto kept = tc::add_or_refresh(*opened, *keys, entry.content, device_name(h, hub, index),
                                       copied_at);
        !kept)
      return std::unexpected(base::error_chain(kept.error()));
    store.nudge_sync();
  }
  return {};
}

base::Result<void, std::string> copy_text(PickerHost& hub, ui::Context& ctx,
                                          std::string_view text) {
  ClipHistory& h = hub.clip_history();
  TOVARN_TRY(board, writable(h));
  // A result that looks like a secret (a decoded token, say) carries the mark, so that other
  // clipboard histories do not record it either.
  const bool secret = tc::kind::looks_secret(text);
  auto written = secret ? board->write_secret(base::SecretString(text)) : board->write_text(text);
  if (!written)
    return std::unexpected(
        fmt::format("Could not copy the text: {}", base::error_chain(written.error())));
  if (auto kept = keep_copy(h, hub, ctx, tc::content::Text{base::SecretString(text)}); !kept)
    return std::unexpected(std::move(kept.error()));
  return {};
}

// Gives the address to open for a clip whose whole text is a link or an e-mail address, the latter
// with "mailto:" in front. Rich clips and pictures have no target, even if their text is a link.
std::optional<std::string> link_target(const tc::ClipContent& content) {
  const auto* t = std::get_if<tc::content::Text>(&content);
  if (!t) return std::nullopt;
  const tc::ClipKind kind = tc::kind::detect(content);
  const std::string trimmed(text::trim(t->text.view()));
  if (std::holds_alternative<k::Link>(kind)) return trimmed;
  if (std::holds_alternative<k::EmailAddress>(kind)) return "mailto:" + trimmed;
  return std::nullopt;
}

std::optional<std::string> note_text(const tc::ClipContent& content) {
  if (std::holds_alternative<tc::content::Picture>(content)) return std::nullopt;
  const std::string_view text = search_text(content);
  const tc::ClipKind kind = tc::kind::detect(content);
  // Cuts white space at the end only, since leading spaces are the indentation of a code block's
  // first line. The trimmed view points into s, so its offset plus its length is the end to keep:
  // for "  a" and a newline, 2 + 1 keeps "  a".
  auto trim_end = [](std::string_view s) {
    const std::string_view t = text::trim(s);
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
  };
  if (std::holds_alternative<k::Json>(kind))
    return fmt::format("JSON clip\n\n```json\n{}\n```\n", trim_end(text));
  if (std::holds_alternative<k::Code>(kind))
    return fmt::format("Code clip\n\n```\n{}\n```\n", trim_end(text));
  return std::string(text::trim(text));
}

// Runs the whole batch even after an action that closes the picker, so a later action in it is not
// lost. Actions marked closes_on_success close the window only if they succeed; on failure it
// stays open to show the error. Saving, pinning, deleting, keeping and collecting leave it open
// either way, so their notices can be read.
bool clip_action(PickerHost& hub, ui::WindowContext& w, std::span<const ui::Event> events) {
  if (!hub.picker_state()) return false;
  std::vector<ClipAction> actions = clips::actions(*hub.picker_state(), w.state, events);
  bool close = false;
  for (ClipAction& action : actions) {
    bool closes_on_success = false;
    // Brings copy_clip's plain success or failure into the Outcome form the other actions use;
    // success carries no notice.
    auto done = [&](base::Result<void, std::string> r) -> Outcome {
      if (!r) return std::unexpected(std::move(r.error()));
      return std::nullopt;
    };
    Outcome outcome =
        std::visit(base::Overloaded{
                       [&](const a::Copy& c) {
                         closes_on_success = true;
                         return done(copy_clip(hub, w.loop, c.id));
                       },
                       [&](const a::CopyPlain& c) {
                         closes_on_success = true;
                         return copy_plain(hub, w.loop, c.id);
                       },
                       [&](const a::OpenLink& c) {
                         closes_on_success = true;
                         return open_link(hub, c.id);
                       },
                       [&](const a::SaveToNotes& c) { return save_to_notes(hub, c.id); },
                       [&](const a::Transform& c) {
                         closes_on_success = true;
                         return transform_clip(hub, w.loop, c.id, c.transform);
                       },
                       [&](const a::TogglePin& c) { return toggle_pin(hub, c.id); },
                       [&](const a::Delete& c) { return delete_clip(hub, c.id); },
                       [&](const a::KeepClipboard&) { return keep_clipboard(hub, w.loop); },
                       [&](const a::ToggleCollect&) { return toggle_collect(hub, w.loop); },
                       [&](a::Unlock& u) -> Outcome {
                         // The server is determined now, by the same function picker_model uses
                         // for the prompt. If there is none left to unlock, the password is not
                         // passed on. It is moved, which is why the actions are visited as
                         // non-const.
                         if (const auto vault_id = server_to_unlock(hub.clip_history(), hub))
                           hub.unlock_server(*vault_id, std::move(u.password));
                         return std::nullopt;
                       },
                       [&](const a::Close&) -> Outcome {
                         close = true;
                         return std::nullopt;
                       },
                   },
                   action);
    clips::ClipPicker& picker = *hub.picker_state();
    if (!outcome) {
      picker.error = std::move(outcome.error());
    } else {
      if (*outcome) picker.notice = std::move(**outcome);
      if (closes_on_success) close = true;
    }
  }
  return close;
}

}  // namespace history
}  // namespace tovarn::hub
