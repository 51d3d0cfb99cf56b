/*
 * Turns a picker model into widgets, and window events back into a list of actions that the caller
 * has to carry out. The two halves meet in ClipPicker: view forgets the drawn rows and the search
 * field, then builds the locked, no-vault or list form, and the list form refills them along with
 * the entries. actions reads that state to tell which clip an event means, so it works on what the
 * last view built. It also moves the selection, stores the search text and opens the row menu,
 * which the next view draws. An open menu takes the whole batch of events for itself.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/transform.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::hub::clips {

namespace {

namespace k = tc::kind;

// The shapes go into the markup unescaped, so they must be complete SVG elements. Stroke, caps and
// joins are set once on the outer element and inherited.
std::string outline(std::string_view shapes) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 "
         "24\" fill=\"none\" stroke=\"black\" stroke-width=\"2\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\">" +
         std::string(shapes) + "</svg>";
}

// The shape text itself is the key of a linear search. The reference points into the vector, which
// may move its elements when it grows, so use it before asking for another icon.
const ui::Icon& icon_of(std::string_view shapes) {
  // Each icon once per process; the few distinct ones live as long as the program.
  static std::vector<std::pair<std::string, ui::Icon>> made;
  for (const auto& [s, i] : made)
    if (s == shapes) return i;
  made.emplace_back(std::string(shapes), ui::Icon::svg(outline(shapes)));
  return made.back().second;
}

// Each of these constants is both the drawing and the key under which icon_of finds the finished
// icon.
constexpr std::string_view kClipboardShapes =
    "<rect x=\"6\" y=\"4\" width=\"12\" height=\"17\" rx=\"2\"/><path d=\"M9 4V3h6v1M9 10h6M9 "
    "14h6\"/>";
constexpr std::string_view kPadlockShapes =
    "<rect x=\"5\" y=\"11\" width=\"14\" height=\"10\" rx=\"2\"/><path d=\"M8 11V7.5a4 4 0 0 1 8 "
    "0V11\"/>";
constexpr std::string_view kPictureShapes =
    "<rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"2\"/><circle cx=\"9\" cy=\"10\" "
    "r=\"1.5\"/><path d=\"M21 16l-5-5-8 8\"/>";
constexpr std::string_view kDocumentShapes =
    "<path d=\"M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6\"/>";
constexpr std::string_view kCodeShapes = "<path d=\"M8 7l-5 5 5 5M16 7l5 5-5 5M13 5l-2 14\"/>";
constexpr std::string_view kRichShapes = "<path d=\"M5 5h14M12 5v14M8 19h8\"/>";
constexpr std::string_view kLinkShapes =
    "<path d=\"M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 "
    "6l1-1\"/>";
constexpr std::string_view kPinShapes = "<path d=\"M9 3h6l-1 6 4 4H6l4-4zM12 13v8\"/>";

// Rows, the details pane and kind_tile all ask here, so the fixed-width font and the code icon go
// to the same kinds.
bool is_mono(const tc::ClipKind& kind) {
  return std::holds_alternative<k::Json>(kind) || std::holds_alternative<k::Code>(kind);
}

// The trimmed text, its lines joined by " ↵ ", cut to 200 characters.
std::string one_line(std::string_view text) {
  // Trimming before the split keeps blank leading lines from using up the row. A blank text ends
  // as an empty string after one round.
  const std::string_view trimmed = text::trim(text);
  std::string joined;
  std::size_t start = 0;
  // Each round takes one line, and the last one ends the loop through npos. "first line\r\nsecond
  // line" becomes "first line ↵ second line".
  while (true) {
    const std::size_t end = trimmed.find('\n', start);
    std::string_view line =
        trimmed.substr(start, end == std::string_view::npos ? end : end - start);
    // The cut was made at the newline, so a Windows line ending leaves its carriage return here.
    if (line.ends_with('\r')) line.remove_suffix(1);
    joined += line;
    if (end == std::string_view::npos) break;
    joined += " \u21b5 ";
    // The check that follows counts bytes: a UTF-8 character takes at most four, so more than 800
    // bytes hold at least 200 characters.
    start = end + 1;
    // Enough for 200 characters whatever the rest holds.
    if (joined.size() > 200 * 4) break;
  }
  return std::string(text::first_chars(joined, 200));
}

// Maps 0..1 to 0..255, halves rounding away from zero: 0.5 gives 127.5 and so 128. The clamp comes
// before the cast because converting an out-of-range double to an integer is undefined; 1.5 ends
// as 255 and -0.2 as 0.
std::uint8_t channel(float v) {
  const double scaled = std::round(static_cast<double>(v) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// Menu entry ids: the actions, and the transforms above kTransformBase.
enum MenuId : std::uint32_t {
  // The action ids must stay below kTransformBase, or menu_action would have two meanings for one
  // number.
  kMenuCopy = 1,
  kMenuCopyPlain,
  kMenuOpen,
  kMenuSave,
  kMenuPin,
  kMenuDelete,
  // A transform's entry id is this plus its number, so number 1 has the id 101; menu_action
  // subtracts it again.
  kTransformBase = 100,
};

// The window's own keys, in the action set under these ids.
struct PickerKey {
  // What the action set reports back when the shortcut is used; picker_key turns it into the key
  // again.
  std::uint32_t id;
  ui::KeyCode key;
};
// One table feeds the action set, the search field's bindings and own_key. A new key needs an
// unused id here and a branch of its own in actions, which otherwise swallows it without effect.
constexpr std::array<PickerKey, 6> kPickerKeys = {{{1, ui::key_of('P')},
                                                   {2, ui::key_of('D')},
                                                   {3, ui::key_of('S')},
                                                   {4, ui::key_of('K')},
                                                   {5, ui::key_of('N')},
                                                   {6, ui::key_of('L')}}};

// An id outside the table gives nothing, and actions then treats the event as an ordinary one.
std::optional<ui::KeyCode> picker_key(std::uint32_t id) {
  for (const PickerKey& p : kPickerKeys)
    if (p.id == id) return p.key;
  return std::nullopt;
}

// Null when nothing is shown. The pointer goes into p.entries, so it holds only until list_form
// fills them again.
const ShownEntry* selected_entry(const ClipPicker& p) {
  return p.selected < p.entries.size() ? &p.entries[p.selected] : nullptr;
}

// The row a widget is part of, by its index in the shown entries.
std::optional<std::size_t> row_of(const ClipPicker& p, const ui::WindowState& state,
                                  ui::WidgetId w) {
  // Events may name a text or icon inside a row, so the search climbs through the parents until it
  // meets a row.
  for (ui::WidgetId at = w; at.valid(); at = state.parent(at))
    for (const auto& [row, id] : p.rows)
      if (row == at) {
        // p.rows has just the drawn rows, so a position there is not one in p.entries; the clip id
        // links the two. With entry 14 selected and eight rows drawn, the last row is rows[7] but
        // entries[14].
        auto it = std::ranges::find(p.entries, id, &ShownEntry::id);
        if (it != p.entries.end()) return static_cast<std::size_t>(it - p.entries.begin());
        return std::nullopt;
      }
  return std::nullopt;
}

// The way back from clip to widget. A clip outside the drawn window gives an invalid id, which
// callers must check.
ui::WidgetId row_widget(const ClipPicker& p, const proto::ItemId& id) {
  for (const auto& [row, clip] : p.rows)
    if (clip == id) return row;
  return {};
}

// Every action carries the id of the clip the menu was opened on, not the current selection.
std::optional<ClipAction> menu_action(std::uint32_t entry, const proto::ItemId& id) {
  switch (entry) {
    case kMenuCopy:
      return clip_action::Copy{id};
    case kMenuCopyPlain:
      return clip_action::CopyPlain{id};
    case kMenuOpen:
      return clip_action::OpenLink{id};
    case kMenuSave:
      return clip_action::SaveToNotes{id};
    case kMenuPin:
      return clip_action::TogglePin{id};
    case kMenuDelete:
      return clip_action::Delete{id};
    default:
      // Both ends are checked, so an id between the actions and the transforms, or past the last
      // transform, gives no action.
      if (entry >= kTransformBase && entry < kTransformBase + tc::transform::kTransformCount)
        return clip_action::Transform{id, entry - kTransformBase};
      return std::nullopt;
  }
}

// Sets the shortcut text of the entry; the key presses themselves are handled in actions.
ui::MenuEntry with_keys(ui::MenuEntry e, std::string_view keys) {
  e.shortcut = std::string(keys);
  return e;
}

// A key of the window's own, however it arrived: as the action set's shortcut, or as the keys
// the search field binds so that its own editing keys (Ctrl+K) cannot take them.
std::optional<ui::KeyCode> own_key(const ClipPicker& p, const ui::Event& e) {
  // Ids are unique only within one action set, so the set is compared before the number is looked
  // up.
  if (e.kind == ui::EventKind::ActionInvoked && p.shortcuts &&
      e.action_set == p.shortcuts->set_id())
    return picker_key(e.number);
  // The modifiers must be exactly Ctrl: Ctrl+Shift+P is not Ctrl+P.
  if ((e.kind == ui::EventKind::KeysBound || e.kind == ui::EventKind::KeyPressed) &&
      e.mods == ui::Modifiers::Ctrl)
    for (const PickerKey& k : kPickerKeys)
      if (k.key == e.key()) return k.key;
  return std::nullopt;
}

// One line at most, by priority: collecting hides the rest, and off wins over paused, since the
// end of a pause would not start recording. With nothing to report no widget is made.
void status_line(ui::Builder& b, ui::WidgetId parent, const ListModel& m) {
  std::string line;
  if (m.collecting)
    line = fmt::format("Collecting copies: {} so far.", *m.collecting);
  else if (m.paused)
    line =
        m.off ? "Recording is off: turn it on in tovarn hub, This device." : "Recording is paused.";
  else if (m.off)
    line = "Recording is off: turn it on in tovarn hub, This device.";
  else if (m.not_recorded)
    line = "Copies are not recorded here: Ctrl+S keeps one.";
  if (!line.empty()) b.text(parent, line, ui::TextStyle{}.sized(12).role(ui::Role::Muted));
}

void details_pane(ui::Builder& b, ui::WidgetId parent, const history::ClipDetails& d) {
  const ui::WidgetId pane = b.column(parent, ui::Style{}.spacing(8).grow_by(1));
  // A colour is shown as a swatch with its hex and rgb texts, even if a preview exists.
  if (const auto* color = std::get_if<k::Color>(&d.kind)) {
    kind_tile(b, pane, d.kind, std::nullopt, false, 64);
    b.text(pane, tc::kind::color_hex(color->rgba), ui::TextStyle{}.sized(18).bold());
    // The non-empty check above also keeps the scale below from dividing by zero.
    b.text(pane, rgb_text(color->rgba));
  } else if (d.preview && !d.preview->empty()) {
    const ui::RgbaImage& p = *d.preview;
    // Fitted into the pane: at most its width and most of its height.
    const float scale = std::min(
        {1.0f, 440.0f / static_cast<float>(p.width), 300.0f / static_cast<float>(p.height)});
    // The 1 in the minimum keeps small pictures at their own size: 300 × 150 stays as it is, while
    // 880 × 300 is halved to 440 × 150.
    b.image(pane, p, static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale);
  } else {
    ui::TextStyle title = ui::TextStyle{}.wrapped();
    if (is_mono(d.kind)) {
      title.mono = true;
      title.size = 12.5f;
    }
    b.text(pane, d.title, title);
  }
  b.text(pane, d.detail,
         ui::TextStyle{}.sized(12).role(d.secret ? ui::Role::Warning : ui::Role::Muted).wrapped());
  b.text(pane, d.copied, ui::TextStyle{}.sized(12).role(ui::Role::Muted));
}

// Refills what view has cleared and what actions will read: the search field, the entries and the
// drawn rows. A valid search field is also the sign that the list is the form on screen.
void list_form(ClipPicker& p, ui::Builder& b, ui::WidgetId root, const ListModel& m) {
  status_line(b, root, m);

  // The key applies to the widget made next, so it has to come directly before the text field.
  b.key("clips-search");
  p.search_field = b.text_field(root, {.placeholder = "Find a clip"});
  for (const PickerKey& k : kPickerKeys) b.bind_keys(p.search_field, {k.key, ui::Modifiers::Ctrl});
  // The request is used up here; otherwise each rebuild would pull the focus back to the field.
  if (p.focus_request) {
    p.focus_request = false;
    b.focus(p.search_field);
  }

  // Entries keep the order of m.rows, so one index serves both, and p.selected counts all clips,
  // not just the drawn ones.
  p.entries.clear();
  for (const ClipRow& r : m.rows) p.entries.push_back({r.id, r.kind, r.secret, r.pinned});
  // The list may have shrunk since the last frame. The empty case is apart because size() - 1
  // would wrap around to a huge number.
  p.selected = p.entries.empty() ? 0 : std::min(p.selected, p.entries.size() - 1);

  const ui::WidgetId body = b.row(root, ui::Style{}.spacing(16).grow_by(1));
  const ui::WidgetId list = b.column(body, ui::Style{}.fixed_width(330).spacing(2));
  // The window starts at the top until the selection passes its end, then keeps the selected row
  // last. With eight rows and index 14 selected, first is 7 and last 15, so clips 8 to 15 are
  // drawn.
  const std::size_t first = p.selected >= kShownRows ? p.selected - (kShownRows - 1) : 0;
  const std::size_t last = std::min(m.rows.size(), first + kShownRows);
  for (std::size_t i = first; i < last; ++i) {
    const ClipRow& r = m.rows[i];
    ui::Style style = ui::Style{}.pad(ui::Edges::xy(8, 5)).spacing(10);
    style.align = ui::Align::Center;
    style.radius = 6;
    if (i == p.selected) style.background = ui::Paint::of(ui::Role::Accent, 0.22f);
    // Rows stay out of the focus order; the selection is p.selected, moved by Up and Down in
    // actions.
    const ui::WidgetId row =
        b.button(list, "", {.look = ui::ButtonLook::Flat, .focusable = false}, style);
    // Without this pair a click in the row finds no clip, and Ctrl+K finds no place for its menu.
    p.rows.emplace_back(row, r.id);
    kind_tile(b, row, r.kind, r.thumbnail, r.secret, 34);
    const ui::WidgetId texts = b.column(row, ui::Style{}.spacing(2).grow_by(1));
    ui::TextStyle preview = ui::TextStyle{.ellipsis = true};
    preview.mono = is_mono(r.kind);
    b.text(texts, r.preview, preview);
    b.text(texts, r.meta,
           ui::TextStyle{.size = 12, .color = ui::Paint::of(ui::Role::Muted), .ellipsis = true});
    if (r.pinned) {
      // Like the key above, the tooltip is set before the widget it belongs to.
      b.tooltip("Pinned");
      b.icon(row, icon_of(kPinShapes), 14, ui::Paint::of(ui::Role::Muted));
    }
  }
  const ui::TextStyle muted = ui::TextStyle{}.role(ui::Role::Muted).wrapped();
  // Counts every clip that is not drawn, above the window as well as below: 20 clips leave 12 more
  // wherever the selection is.
  if (m.rows.size() > kShownRows)
    b.text(list, fmt::format("{} more; type to narrow them down.", m.rows.size() - kShownRows),
           muted);
  else if (m.rows.empty())
    b.text(list,
           p.search.empty() ? "No clips yet. What you copy shows here, on all your devices."
                            : "No clip matches.",
           muted);
  if (m.details) details_pane(b, body, *m.details);

  // The last part follows the recording state. Ctrl+S is offered when copies are not kept by
  // themselves, and starting a collection only while recording is neither off nor paused; actions
  // accepts both keys whenever the list is shown.
  std::string help = "Enter: copy   Shift+Enter: as plain text   Ctrl+K: more   Ctrl+P: pin";
  if (m.off || m.paused || m.not_recorded) help += "   Ctrl+S: keep the clipboard";
  if (m.collecting)
    help += "   Ctrl+L: stop collecting";
  else if (!m.off && !m.paused)
    help += "   Ctrl+L: collect copies";
  const ui::TextStyle bottom = ui::TextStyle{}.sized(12);
  // The three share one line: an error hides a notice, and either hides the key help until it is
  // cleared.
  if (p.error)
    b.text(root, *p.error, ui::TextStyle(bottom).role(ui::Role::Error).wrapped());
  else if (p.notice)
    b.text(root, *p.notice, ui::TextStyle(bottom).role(ui::Role::Success).wrapped());
  else
    b.text(root, help, ui::TextStyle(bottom).role(ui::Role::Muted).wrapped());
}

// Leaves p.search_field invalid, which tells actions that no list is shown.
void locked_form(ClipPicker& p, ui::Builder& b, ui::WidgetId root, const LockedModel& m) {
  b.text(root,
         m.label ? fmt::format("{} is locked. Unlock it to see your clips.", *m.label)
                 : std::string("The vault is locked. Unlock it to see your clips."),
         ui::TextStyle{}.wrapped());
  const ui::WidgetId input =
      p.unlock.view(b, root, "clips-unlock", {.width = 320, .enabled = !m.unlocking});
  if (m.notice) b.text(root, *m.notice, ui::TextStyle{}.role(ui::Role::Error).wrapped());
  // Without a valid input the request is kept for a later frame.
  if (p.focus_request && input.valid()) {
    p.focus_request = false;
    b.focus(input);
  }
  if (p.error) b.text(root, *p.error, ui::TextStyle{}.sized(12).role(ui::Role::Error).wrapped());
}

}  // namespace

// The thumbnail starts empty and the secret flag is left at its default; both are for the caller
// to set. A picture has no text to preview, so its size stands in.
ClipRow clip_row(const proto::ItemId& id, const tc::ClipContent& content, bool pinned,
                 std::string meta) {
  ClipRow row{.preview = {},
              .meta = std::move(meta),
              .id = id,
              .kind = tc::kind::detect(content),
              .thumbnail = std::nullopt,
              .pinned = pinned};
  if (const auto* picture = std::get_if<tc::content::Picture>(&content))
    row.preview = fmt::format("Picture, {} × {}", picture->width, picture->height);
  else
    row.preview = one_line(history::search_text(content));
  return row;
}

// The alpha is printed with two decimals, so 0.999 still takes the rgba form but reads 1.00.
std::string rgb_text(const k::Rgba& c) {
  if (c[3] < 1.0f)
    return fmt::format("rgba({}, {}, {}, {:.2f})", channel(c[0]), channel(c[1]), channel(c[2]),
                       c[3]);
  return fmt::format("rgb({}, {}, {})", channel(c[0]), channel(c[1]), channel(c[2]));
}

// Returns the tile, a square of the given size. A colour fills it and needs no icon, hence the
// early return.
ui::WidgetId kind_tile(ui::Builder& b, ui::WidgetId parent, const tc::ClipKind& kind,
                       const std::optional<ui::RgbaImage>& picture, bool secret, float size) {
  ui::Style style = ui::Style{}.fixed_width(size).fixed_height(size).rounded(6);
  style.align = ui::Align::Center;
  style.justify = ui::Justify::Center;
  // Keeps the tile square when a long text competes for the width of the row.
  style.shrink = 0;
  if (const auto* color = std::get_if<k::Color>(&kind)) {
    const auto& c = color->rgba;
    style.background = ui::Paint::of(ui::Color{c[0], c[1], c[2], c[3]});
    style.border = ui::Paint::of(ui::Role::Border);
    style.border_width = 1;
    return b.column(parent, style);
  }
  style.background = ui::Paint::of(ui::Role::Inset);
  const ui::WidgetId tile = b.column(parent, style);
  const bool is_picture = std::holds_alternative<k::Picture>(kind);
  // A secret picture falls through to the padlock, so its content is not drawn.
  if (!secret && is_picture && picture && !picture->empty()) {
    // Fits the longer side to the tile: 72 × 36 in a tile of 34 becomes 34 × 17. Unlike the
    // details pane this also enlarges smaller pictures.
    const float scale = std::min(size / static_cast<float>(picture->width),
                                 size / static_cast<float>(picture->height));
    b.image(tile, *picture, static_cast<float>(picture->width) * scale,
            static_cast<float>(picture->height) * scale);
    return tile;
  }
  std::string_view shapes = kDocumentShapes;
  // Secret is tested first so that the icon does not give away the kind. Kinds without a branch
  // keep the document icon.
  if (secret)
    shapes = kPadlockShapes;
  else if (is_picture)
    shapes = kPictureShapes;
  else if (is_mono(kind))
    shapes = kCodeShapes;
  else if (std::holds_alternative<k::RichText>(kind))
    shapes = kRichShapes;
  else if (std::holds_alternative<k::Link>(kind) || std::holds_alternative<k::EmailAddress>(kind))
    shapes = kLinkShapes;
  b.icon(tile, icon_of(shapes), 16, ui::Paint::of(ui::Role::Muted));
  return tile;
}

// The table's order is the order in the menu. The labels are views of string literals, so the
// items may outlive this call.
std::vector<TransformItem> transform_items(const tc::ClipKind& kind) {
  using T = tc::transform::Transform;
  const bool link = std::holds_alternative<k::Link>(kind);
  const bool text = std::holds_alternative<k::Text>(kind);
  const bool rich = std::holds_alternative<k::RichText>(kind);
  const bool code = std::holds_alternative<k::Code>(kind);
  const bool json = std::holds_alternative<k::Json>(kind);
  struct Offer {
    T transform;
    std::string_view label;
    bool offered;
  };
  const std::array<Offer, 13> table = {{
      {T::RemoveTracking, "Remove tracking from the link", link},
      {T::Trim, "Trim spaces", true},
      {T::Upper, "UPPERCASE", true},
      {T::Lower, "lowercase", true},
      {T::Title, "Title Case", text || rich},
      {T::SortLines, "Sort lines", text || code || rich},
      {T::DedupLines, "Remove duplicate lines", text || code || rich},
      {T::EncodeBase64, "Encode as Base64", true},
      {T::DecodeBase64, "Decode Base64", true},
      {T::EncodeUrl, "Encode for a URL", true},
      {T::DecodeUrl, "Decode from a URL", true},
      {T::FormatJson, "Format JSON", json},
      {T::CompactJson, "Compact JSON", json},
  }};
  std::vector<TransformItem> out;
  for (const Offer& o : table)
    if (o.offered) out.push_back({static_cast<unsigned>(o.transform), o.label});
  return out;
}

// Works on the selected entry, so a caller that means another row must select it first. With
// nothing selected, no menu opens.
void clip_menu(ClipPicker& p, ui::MenuAnchor at) {
  const ShownEntry* entry = selected_entry(p);
  if (!entry) return;
  using E = ui::MenuEntry;
  std::vector<E> items;
  items.push_back(with_keys(E::item(kMenuCopy, "Copy"), "Enter"));
  // The short menu for secrets. Ctrl+P and Ctrl+N are not blocked by it: actions still reports
  // them for a secret.
  if (entry->secret) {
    items.push_back(E::separator());
    items.push_back(with_keys(E::item(kMenuDelete, "Delete"), "Ctrl+D"));
  } else {
    const tc::ClipKind& kind = entry->kind;
    if (std::holds_alternative<k::Link>(kind))
      items.push_back(E::item(kMenuOpen, "Open in the browser"));
    else if (std::holds_alternative<k::EmailAddress>(kind))
      items.push_back(E::item(kMenuOpen, "Write an email"));
    else if (std::holds_alternative<k::RichText>(kind))
      items.push_back(with_keys(E::item(kMenuCopyPlain, "Copy as plain text"), "Shift+Enter"));
    // Saving as a note and the transforms work on text, so a picture gets neither.
    if (!std::holds_alternative<k::Picture>(kind)) {
      items.push_back(with_keys(E::item(kMenuSave, "Save to tovarn notes"), "Ctrl+N"));
      std::vector<E> changes;
      for (const TransformItem& t : transform_items(kind))
        changes.push_back(E::item(kTransformBase + t.transform, std::string(t.label)));
      items.push_back(E::submenu("Change and copy", std::move(changes)));
    }
    items.push_back(E::separator());
    items.push_back(with_keys(E::item(kMenuPin, entry->pinned ? "Unpin" : "Pin"), "Ctrl+P"));
    items.push_back(with_keys(E::item(kMenuDelete, "Delete"), "Ctrl+D"));
  }
  if (!p.menu) p.menu.emplace();
  // The clip is remembered by id because the list can be rebuilt and the selection can move while
  // the menu is open.
  p.menu->clip = entry->id;
  p.menu->popup.open(std::move(items), at);
}

// Called between frames with the events of the last built one. The actions come out in the order
// they were found, password submissions before the rest.
std::vector<ClipAction> actions(ClipPicker& p, ui::WindowState& state,
                                std::span<const ui::Event> events) {
  std::vector<ClipAction> out;
  // Done once, on the first call; until then view has no action set to install.
  if (!p.shortcuts_bound) {
    p.shortcuts = std::make_shared<ui::ActionSet>();
    for (const PickerKey& key : kPickerKeys)
      p.shortcuts->add({.id = key.id,
                        .label = fmt::format("Ctrl+{}", static_cast<char>(key.key)),
                        .shortcut = {key.key, ui::Modifiers::Ctrl}});
    p.shortcuts_bound = true;
  }

  // The rest of the window gets nothing from this batch, so a key meant for the menu does not also
  // move the selection or close the picker.
  if (p.menu && p.menu->popup.is_open()) {
    for (const ui::MenuResult& r : p.menu->popup.events(state, events)) {
      if (r.kind == ui::MenuResult::Kind::Chosen)
        if (auto a = menu_action(r.id, p.menu->clip)) out.push_back(std::move(*a));
      // Comes after the choice has been read, since it destroys the popup and the clip id. Any
      // result ends the menu, also one that chose nothing.
      p.menu.reset();
      break;
    }
    return out;
  }

  const bool list_shown = p.search_field.valid();
  const ShownEntry* entry = selected_entry(p);
  // The password field exists only in the locked form. An empty password is dropped here and
  // causes no unlock attempt.
  if (p.unlock.built(state))
    for (ui::PasswordEvent e : p.unlock.events(state, events))
      if (e == ui::PasswordEvent::Submitted) {
        base::SecretString password = p.unlock.take(state);
        if (!password.empty()) out.push_back(clip_action::Unlock{std::move(password)});
      }

  for (const ui::Event& e : events) {
    // Read again for each event: a Down earlier in the same batch has already moved the selection
    // that a following Enter must use.
    entry = selected_entry(p);
    if (auto key = own_key(p, e)) {
      // These two act on the clipboard and the collection, not on a clip, so they work with an
      // empty list too.
      if (*key == ui::key_of('S') || *key == ui::key_of('L')) {
        if (!list_shown) continue;
        if (*key == ui::key_of('S'))
          out.push_back(clip_action::KeepClipboard{});
        else
          out.push_back(clip_action::ToggleCollect{});
        continue;
      }
      if (!entry) continue;
      if (*key == ui::key_of('P')) out.push_back(clip_action::TogglePin{entry->id});
      if (*key == ui::key_of('D')) out.push_back(clip_action::Delete{entry->id});
      if (*key == ui::key_of('N')) out.push_back(clip_action::SaveToNotes{entry->id});
      // The menu hangs below its row, so it opens only if that row is drawn.
      if (*key == ui::key_of('K'))
        if (const ui::WidgetId row = row_widget(p, entry->id); row.valid())
          clip_menu(p, ui::MenuAnchor::below(row, 40));
      // Keeps a key that was recognised here from being handled again in the switch.
      continue;
    }
    switch (e.kind) {
      case ui::EventKind::Click:
        // Copies the clicked clip without selecting it first.
        if (e.is_primary_click())
          if (auto row = row_of(p, state, e.widget))
            out.push_back(clip_action::Copy{p.entries[*row].id});
        break;
      case ui::EventKind::KeyPressed:
        if (e.is_key(ui::KeyCode::Escape)) {
          out.push_back(clip_action::Close{});
        } else if (e.is_key(ui::KeyCode::Up)) {
          if (p.selected > 0) --p.selected;
        } else if (e.is_key(ui::KeyCode::Down)) {
          // Written as an addition so that an empty list does not wrap around.
          if (p.selected + 1 < p.entries.size()) ++p.selected;
        } else if (list_shown && entry && e.is_key(ui::KeyCode::Enter)) {
          out.push_back(clip_action::Copy{entry->id});
        } else if (list_shown && entry && e.is_key(ui::KeyCode::Enter, ui::Modifiers::Shift)) {
          out.push_back(clip_action::CopyPlain{entry->id});
        }
        break;
      case ui::EventKind::TextChanged:
        // Only the search field counts; typing in the password field changes none of this. The old
        // index means nothing in a narrowed list, so the selection returns to the first clip.
        if (list_shown && e.widget == p.search_field) {
          p.search = std::string(state.text(p.search_field));
          p.selected = 0;
          p.error.reset();
          p.notice.reset();
        }
        break;
      case ui::EventKind::ContextRequest:
        if (auto row = row_of(p, state, e.widget)) {
          // Must come before clip_menu, which opens for the selected entry.
          p.selected = *row;
          clip_menu(p, ui::MenuAnchor::point(e.x, e.y));
        }
        break;
      case ui::EventKind::WindowFocus:
        // Another window took the focus: the picker goes, as with Escape.
        if (e.detail == 0) out.push_back(clip_action::Close{});
        break;
      default:
        break;
    }
  }
  return out;
}

// The order matters: the rows and the field are reset before a form is built, so widgets of the
// former frame are not taken for current ones.
void view(ClipPicker& p, ui::Builder& b, const PickerModel& model) {
  const ui::WidgetId root = b.column(b.root(), ui::Style{}.pad(16).spacing(10).grow_by(1));
  const ui::WidgetId header = b.row(root, ui::Style{}.spacing(8).align_items(ui::Align::Center));
  b.icon(header, icon_of(kClipboardShapes), 16, ui::Paint::of(ui::Role::Text));
  b.text(header, "Clips", ui::TextStyle{}.bold());
  p.rows.clear();
  p.search_field = {};
  if (p.shortcuts) b.install(p.shortcuts);

  // Each model has its own branch, so a new alternative in PickerModel does not compile until it
  // is handled here.
  std::visit(base::Overloaded{
                 [&](const LockedModel& m) { locked_form(p, b, root, m); },
                 [&](const NoVaultModel&) {
                   b.text(root,
                          "There is no vault on this device yet: tovarn clips seals your clips "
                          "with it. Create or open it in tovarn pass.",
                          ui::TextStyle{}.wrapped());
                 },
                 [&](const ListModel& m) { list_form(p, b, root, m); },
             },
             model);
  if (p.menu) p.menu->popup.view(b, b.root());
}

}  // namespace tovarn::hub::clips
