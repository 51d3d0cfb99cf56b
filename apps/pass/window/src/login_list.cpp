/*
 * Builds the login list for one frame: the search field, a shared and a private section with their
 * collections, a row for each login that passes the filters, and the items that could not be read.
 * The view function works out the matches, the departed accounts and each login's collection
 * first, because the section code only indexes into those results. Logins are referred to by
 * position and by pointer throughout, so the view's logins must not change during a build. Rows
 * are cached under a fingerprint of what they show. At the end the ids shown and the widget
 * lookups replace those of the previous frame in the view.
 */
#include "tovarn/pass/login_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/tiles.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {

namespace {

using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// Wraps shapes drawn on a 24 by 24 grid. The stroke is always black; the colour seen comes from
// the tint passed where the icon is placed.
ui::Icon outline(std::string_view shapes) {
  return ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
      R"(fill="none" stroke="black" stroke-width="2" stroke-linecap="round" )"
      R"(stroke-linejoin="round">{}</svg>)",
      shapes));
}

// Built on the first call and kept, as are the other icons here, so the SVG text is not formatted
// anew for each frame and the reference stays valid.
const ui::Icon& chevron_right() {
  static const ui::Icon icon = outline(R"(<path d="M9 6l6 6-6 6"/>)");
  return icon;
}

const ui::Icon& chevron_down() {
  static const ui::Icon icon = outline(R"(<path d="M6 9l6 6 6-6"/>)");
  return icon;
}

const ui::Icon& plus_icon() {
  static const ui::Icon icon = outline(R"(<path d="M12 5v14M5 12h14"/>)");
  return icon;
}

const ui::Icon& passkey_icon() {
  static const ui::Icon icon =
      outline(R"(<circle cx="9" cy="7" r="4"/><path d="M2 21a7 7 0 0 1 11-5.7"/>)"
              R"(<circle cx="18" cy="13" r="2.5"/><path d="M18 15.5V22M18 19h2"/>)");
  return icon;
}

void bind(PassApp& app, WidgetId id, ListAction action) {
  app::widget_events_entry(app, id,
                           ui::Binding<PassAction>::click(PassAction::List{std::move(action)}));
}

// Which departed accounts knew each shared login's password, worked out once per frame. An
// account knew it when it left at or after the password last changed, so with the accounts
// ordered by leaving time, latest first, those that knew one login are the first so many of that
// order: logins with as many share their names and hover text, made once.
class DepartedReaders {
 public:
  // With accounts that left at 50, 30 and 10, a login whose password changed at 30 gets the count
  // 2: the first two left at or after that time, the third before it. Accounts whose flag is 0 are
  // left out altogether.
  explicit DepartedReaders(const UnlockedView& view) {
    for (const DepartedAccount& d : view.departed)
      if (d.flag != 0) order_.push_back({static_cast<std::int64_t>(d.left_at), &d.name});
    // Latest first, which `partition_point` below depends on: all accounts that knew a password
    // must come before all that did not.
    std::ranges::sort(order_, std::greater{}, &Leaver::left_at);
    // One slot for each possible count, from 0 to the number of accounts. The size never changes
    // afterwards, so views of a slot's hover text stay valid.
    known_.resize(order_.size() + 1);
    count_of_.reserve(view.logins.size());
    for (const vault::LoginEntry& e : view.logins) {
      // Private logins keep 0 but still get an entry, since `count_of_` is indexed by position in
      // the view's logins.
      std::uint32_t knew = 0;
      if (e.shared && !order_.empty()) {
        const auto since = static_cast<std::int64_t>(e.password_changed);
        knew = static_cast<std::uint32_t>(
            std::ranges::partition_point(order_,
                                         [&](const Leaver& l) { return l.left_at >= since; }) -
            order_.begin());
      }
      count_of_.push_back(knew);
      if (knew > 0) {
        ++logins_;
        // The sets are prefixes of one order, so the largest contains all the others. That is why
        // `all_names` needs only this one count.
        widest_ = std::max(widest_, knew);
      }
    }
  }

  // How many shared logins some departed account knew.
  [[nodiscard]] std::uint64_t logins() const { return logins_; }
  // Whether some departed account knew the login at `position` in the view's logins.
  [[nodiscard]] bool knew(std::size_t position) const { return count_of_[position] > 0; }
  // The row's hover text for the login at `position`; empty when nobody knew.
  [[nodiscard]] std::string_view hover(std::size_t position) {
    return made(count_of_[position]).hover;
  }
  // Every account that knew some listed login, sorted, each once.
  [[nodiscard]] const std::vector<std::string>& all_names() { return made(widest_).names; }

 private:
  struct Leaver {
    std::int64_t left_at;
    const std::string* name;
  };
  struct Known {
    bool made = false;
    std::vector<std::string> names;
    std::string hover;
  };

  // Fills a slot on first use. For a count of 0 names and hover text stay empty, which the row
  // takes as no warning mark.
  Known& made(std::uint32_t count) {
    Known& k = known_[count];
    if (!k.made && count > 0) {
      for (std::uint32_t i = 0; i < count; ++i) k.names.push_back(*order_[i].name);
      // Sorting puts equal names side by side so that `unique` can drop the repeats; two departed
      // accounts with the same name are listed once.
      std::ranges::sort(k.names);
      k.names.erase(std::ranges::unique(k.names).begin(), k.names.end());
      k.hover = fmt::format("{} knew this password", join_and(k.names, k.names.size()));
    }
    k.made = true;
    return k;
  }

  // Holds pointers to names inside the view's departed accounts, so the view has to outlive this
  // object.
  std::vector<Leaver> order_;
  std::vector<Known> known_;
  std::vector<std::uint32_t> count_of_;  // by position in the view's logins
  std::uint64_t logins_ = 0;
  std::uint32_t widest_ = 0;
};

// Sorted ids, for asking of many whether they are among them.
class IdSet {
 public:
  // The binary search in `contains` gives right answers only on sorted ids, so they are sorted
  // here once and not changed again.
  explicit IdSet(std::vector<proto::ItemId> ids) : ids_(std::move(ids)) { std::ranges::sort(ids_); }
  [[nodiscard]] bool contains(const proto::ItemId& id) const {
    return std::ranges::binary_search(ids_, id);
  }

 private:
  std::vector<proto::ItemId> ids_;
};

// What a row shows, folded into one number: the row is built again only when it changes.
class Fingerprint {
 public:
  Fingerprint& add(std::string_view text) {
    // The cast keeps each byte within 0 to 255, so that no character can be mistaken for the end
    // mark 0x100.
    for (char c : text) mix(static_cast<unsigned char>(c));
    mix(0x100);  // ends the text, so that "ab" + "c" differs from "a" + "bc"
    return *this;
  }
  Fingerprint& add(std::uint64_t n) {
    // Always eight bytes, lowest first. Because the length is fixed, a number needs no end mark.
    for (int i = 0; i < 8; ++i) mix((n >> (8 * i)) & 0xff);
    return *this;
  }
  // Never 0, which the toolkit reads as "not cached".
  [[nodiscard]] std::uint64_t value() const { return hash_ | 1; }

 private:
  // The multiplication after each byte makes the result depend on order, so two fields that swap
  // their values give another number, barring a collision.
  void mix(std::uint64_t byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ull; }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The username, or the first website when there is none. `row` puts this into the fingerprint and
// `build_row` draws it, so both have to get it from here. The result is a view into the login.
std::string_view second_line(const vault::LoginEntry& login) {
  std::string_view second = login.login.username.view();
  if (second.empty() && !login.login.websites.empty()) second = login.login.websites.front().view();
  return second;
}

// `login_row` with the hover text of the warning mark made already (none when empty).
WidgetId build_row(ui::Builder& b, WidgetId parent, const vault::LoginEntry& login, bool selected,
                   std::uint32_t depth, std::string_view knew_hover,
                   const ui::RgbaImage* site_icon);

// One build of the list: what it filters by and what it records as it goes.
struct ListBuild {
  PassApp& app;
  UnlockedView& view;
  ui::Builder& b;
  WidgetId list;
  DepartedReaders departed;
  IdSet selection;
  bool searching = false;
  std::vector<bool> matches{};  // by position in the view's logins
  // The collection each login is listed in, by position (-1: none of its vault's), and the
  // logins of each collection, by the collection's position in the view.
  std::vector<std::ptrdiff_t> filed_in{};
  std::vector<std::vector<const vault::LoginEntry*>> members{};
  RowLookups lookups{};
  // Ids in the order the rows were built. Logins that are filtered out or inside a folded part are
  // not in it.
  std::vector<proto::ItemId> shown{};

  // Pointer arithmetic, so `e` must be an element of `view.logins` itself; a copy of an entry
  // would give a meaningless position.
  [[nodiscard]] std::size_t position(const vault::LoginEntry& e) const {
    return static_cast<std::size_t>(&e - view.logins.data());
  }

  // Both filters must let the login through. `matches` is consulted only while searching.
  [[nodiscard]] bool qualifies(const vault::LoginEntry& e) const {
    const std::size_t at = position(e);
    if (view.departed_only && !departed.knew(at)) return false;
    return !searching || matches[at];
  }

  [[nodiscard]] bool selected(const proto::ItemId& id) const {
    return view.opened == id || selection.contains(id);
  }

  void row(const vault::LoginEntry& e, std::uint32_t depth) {
    const bool chosen = selected(e.id);
    const std::string_view hover = departed.hover(position(e));
    // Kept in a local of its own because `icon` points into it and is used until the row has been
    // built.
    const std::optional<ui::RgbaImage> site_icon =
        app.icons.icon_of(app.shell.device.settings.site_icons, e.login);
    const ui::RgbaImage* icon = site_icon ? &*site_icon : nullptr;
    // Everything `build_row` draws from the login has to go into the print. Something left out
    // would keep its old look in the cached row after it changed.
    Fingerprint print;
    print.add(e.login.title.view()).add(second_line(e)).add(hover);
    // Packs four values into one number without overlap: chosen in bit 0, the 32 bits of depth
    // from bit 1, passkeys in bit 33, not synced in bit 34. A chosen, unsynced row at depth 1
    // gives 1 + 2 + 2^34.
    print.add(std::uint64_t{chosen} | std::uint64_t{depth} << 1 |
              std::uint64_t{!e.login.passkeys.empty()} << 33 | std::uint64_t{e.dirty} << 34);
    if (const auto& tile = e.login.icon)
      print.add(tile->letter.view()).add(tile->colour).add(std::uint64_t{tile->letter_only});
    // The address of the pixels and the image's size stand for the picture, which saves reading
    // every pixel for each row on each frame.
    if (icon && !icon->empty())
      print.add(reinterpret_cast<std::uintptr_t>(icon->pixels.get()))
          .add(std::uint64_t{icon->width} << 32 | icon->height);
    // The key names the vault as well as the id, because a login in the middle of a move can be
    // listed in both vaults under one id.
    const WidgetId id =
        b.cached(list, ui::Key(e.shared ? "shared-login" : "login", proto::to_string(e.id)),
                 print.value(), [&](ui::Builder& builder) {
                   return build_row(builder, list, e, chosen, depth, hover, icon);
                 });
    // Recorded here and not in the callback, which does not run when the cached row is reused.
    // Otherwise unchanged rows would be missing from the lookups.
    lookups.logins.emplace(id, e.id);
    shown.push_back(e.id);
  }

  // A heading: a row keyed `key`, holding a fold button with the chevron and the title; returns
  // the row and the button.
  std::pair<WidgetId, WidgetId> heading(const ui::Key& key, bool folded, std::string_view title,
                                        std::string_view count) {
    // Both calls apply to the widget built next, so they must come directly before the row.
    b.key(key).drop_target();
    const WidgetId line =
        b.row(list, Style{}.spacing(4).align_items(ui::Align::Center).pad(ui::Edges::xy(0, 2)));
    // The label is empty because chevron, title and count are placed inside the button, which
    // makes the whole width of the heading fold.
    const WidgetId fold = b.button(
        line, "", {.look = ui::ButtonLook::Flat, .focusable = false},
        Style{}.spacing(6).align_items(ui::Align::Center).grow_by(1).pad(ui::Edges::xy(4, 4)));
    section_chevron(b, fold, folded, Paint::of(Role::Muted));
    b.text(fold, title, TextStyle{}.bold().elided());
    if (!count.empty()) b.text(fold, count, TextStyle{}.role(Role::Muted));
    return {line, fold};
  }

  void section(bool shared) {
    const std::uint32_t number = shared ? kSharedSection : kPrivateSection;
    auto in_section = [&](const vault::LoginEntry& e) { return e.shared == shared; };
    // During a search a section without a hit disappears together with its heading.
    if (searching && std::ranges::none_of(view.logins, [&](const vault::LoginEntry& e) {
          return in_section(e) && qualifies(e);
        }))
      return;
    // A search opens folded sections for as long as it lasts, so that no hit stays hidden; the
    // stored folds are not touched and apply again afterwards.
    const bool folded = !searching && view.folded.contains(FoldKey{number});

    std::string title = "Private";
    if (shared) title = app.active.label.empty() ? "Shared" : "Shared on " + app.active.label;
    const auto [line, fold] = heading(ui::Key("section", number), folded, title, {});
    bind(app, fold, ListAction::ToggleFold{FoldKey{number}});
    // A login dropped on the section heading goes to this vault without a collection. Registered
    // before the return for folded sections, so a closed section still accepts drops.
    lookups.drop_targets.emplace(line, MoveTarget{shared, std::nullopt});
    // The shared section offers a new collection only when the view has a shared vault; the
    // private one always does.
    if (!shared || view.shared_vault()) {
      b.key(ui::Key("new-collection", number));
      const WidgetId add = ui::icon_button(b, line, plus_icon(), "New collection",
                                           Paint::of(Role::Accent).resolve(b.theme()), {},
                                           {.look = ui::ButtonLook::Flat, .focusable = false});
      bind(app, add, ListAction::NewCollection{shared});
    }
    if (folded) return;

    if (shared) shared_notes();

    // Collections come first, then the loose logins. A login whose collection is not found in its
    // own vault has -1 in `filed_in` and is listed among the loose ones instead of vanishing.
    for (std::size_t c = 0; c < view.collections.size(); ++c)
      if (view.collections[c].shared == shared) collection(c);
    for (const vault::LoginEntry& e : view.logins)
      if (in_section(e) && filed_in[position(e)] < 0 && qualifies(e)) row(e, 0);

    // Asks for the vault's contents, not for what passes the filters. Items that could not be read
    // also count, so the text does not claim an empty vault above a list of them.
    if (!shared && std::ranges::none_of(view.logins, in_section) &&
        std::ranges::none_of(view.unreadable, [](const UnreadableItem& u) { return !u.shared; }))
      b.text(list, "No logins yet.", TextStyle{}.role(Role::Muted));
  }

  void shared_notes() {
    // Counts across all shared logins, whatever the search hides.
    if (const std::uint64_t count = departed.logins(); count > 0) {
      const std::vector<std::string>& names = departed.all_names();
      const std::string text =
          fmt::format("{} still {} a password {} knew before leaving the server.",
                      count_noun(count, "shared login"), count == 1 ? "has" : "have",
                      join_and(names, names.size()));
      const WidgetId banner = ui::banner(b, list, ui::BannerKind::Warning,
                                         ui::banner_icon(ui::BannerKind::Warning), text);
      const WidgetId show = b.button(banner, view.departed_only ? "Show all" : "Show them");
      // Sends the opposite of the current state, so the same button turns the filter on and off.
      bind(app, show, ListAction::ShowDepartedOnly{!view.departed_only});
    }
    // An error is shown in preference to the waiting text; the two never appear together.
    if (view.shared_key_error)
      b.text(list, fmt::format("The shared logins did not sync: {}", *view.shared_key_error),
             TextStyle{}.role(Role::Error).wrapped());
    else if (view.shared_key_flags.awaiting_shared_keyring)
      b.text(list, "Shared logins arrive once a colleague's tovarn pass is unlocked.",
             TextStyle{}.role(Role::Muted).wrapped());
  }

  void collection(std::size_t index) {
    const vault::CollectionEntry& c = view.collections[index];
    const std::vector<const vault::LoginEntry*>& all = members[index];
    std::vector<const vault::LoginEntry*> listed;
    for (const vault::LoginEntry* e : all)
      if (qualifies(*e)) listed.push_back(e);
    // An empty collection is left out only while a filter is on. Otherwise it stays visible, so
    // that logins can be dropped on it.
    if ((searching || view.departed_only) && listed.empty()) return;
    const bool folded = !searching && view.folded.contains(FoldKey{c.id});
    // The count covers the whole collection, not just the hits: with five logins and two matches
    // the heading shows 5 above two rows.
    const auto [line, fold] = heading(ui::Key("collection", proto::to_string(c.id)), folded,
                                      c.name.view(), fmt::format("{}", all.size()));
    bind(app, fold, ListAction::ToggleFold{FoldKey{c.id}});
    b.key(ui::Key("collection-menu", proto::to_string(c.id)));
    const WidgetId menu =
        ui::square_icon_button(b, line, ui::icons::menu(), "Collection", 16,
                               {.look = ui::ButtonLook::Flat, .focusable = false});
    bind(app, menu, ListAction::OpenCollectionMenu{c.id});
    lookups.drop_targets.emplace(line, MoveTarget{c.shared, c.id});
    lookups.collections.emplace(line, c.id);
    // Keyed by collection, the other way round from the maps above, so that the menu button can be
    // found for a given collection.
    lookups.collection_menus.emplace(c.id, menu);
    if (folded) return;
    for (const vault::LoginEntry* e : listed) row(*e, 1);
  }

  // These ignore search, filter and folding, so a damaged item cannot go unnoticed. They enter
  // neither `shown` nor the lookups, which keeps them out of selection and dragging.
  void unreadable_rows() {
    for (const UnreadableItem& item : view.unreadable) {
      b.key(ui::Key("unreadable", proto::to_string(item.id)));
      const WidgetId box = b.column(list, Style{}.spacing(2).pad(ui::Edges::xy(8, 6)));
      b.text(box, item.shared ? "Unreadable shared login" : "Unreadable login", TextStyle{}.bold());
      b.text(box, vault::to_string(item.error), TextStyle{}.role(Role::Muted).wrapped());
    }
  }
};

}  // namespace

void section_chevron(ui::Builder& b, ui::WidgetId parent, bool folded, ui::Paint tint) {
  b.icon(parent, folded ? chevron_right() : chevron_down(), 14, tint);
}

namespace {

// Draws only from its arguments, and `row` fingerprints exactly those. A new input here needs a
// matching `add` there.
WidgetId build_row(ui::Builder& b, WidgetId parent, const vault::LoginEntry& login, bool selected,
                   std::uint32_t depth, std::string_view knew_hover,
                   const ui::RgbaImage* site_icon) {
  Style style = Style{}.pad(ui::Edges::xy(8, 6));
  // Rows inside a collection have depth 1 and start 14 pixels further in than loose ones at depth
  // 0.
  style.margin.left = 14.0f * static_cast<float>(depth);
  style.radius = 4;
  if (selected) style.background = Paint::of(Role::Selection);
  const WidgetId row = b.button(
      parent, "",
      {.look = ui::ButtonLook::Row, .chosen = selected, .focusable = false, .draggable = true},
      style);
  const WidgetId lines = b.column(row, Style{}.spacing(2).grow_by(1));

  const WidgetId head = b.row(lines, Style{}.spacing(6).align_items(ui::Align::Center));
  const std::string_view title = login.login.title.view();
  const vault::LoginIcon* icon = login.login.icon ? &*login.login.icon : nullptr;
  open::letter_tile(b, head, title, icon, 22, site_icon);
  // A cut text takes only the room its row leaves over; a growing column leaves it the rest.
  b.text(b.column(head, Style{}.grow_by(1)), title.empty() ? std::string_view("Untitled") : title,
         TextStyle{}.bold().elided());
  if (!knew_hover.empty()) {
    // A tooltip belongs to the widget built after it, so it has to precede the icon.
    b.tooltip(knew_hover);
    b.icon(head, ui::icons::warning(), 14, Paint::of(Role::Warning));
  }
  if (!login.login.passkeys.empty()) {
    b.tooltip("Has a passkey");
    b.icon(head, passkey_icon(), 14, Paint::of(Role::Muted));
  }
  if (login.dirty) {
    b.tooltip("Not synced yet");
    Style dot = Style{}.fixed_width(8).fixed_height(8).fill(Paint::of(Role::Accent));
    // Half the width of 8, which turns the square into a round dot.
    dot.radius = 4;
    b.column(head, dot);
  }

  // Without a username or website the row keeps a single line instead of leaving an empty one.
  if (const std::string_view second = second_line(login); !second.empty()) {
    // Starts under the title: the tile's 22 pixels and the gap of 6.
    Style under;
    under.margin.left = 28;
    b.text(b.column(lines, under), second, TextStyle{}.role(Role::Muted).elided());
  }
  return row;
}

}  // namespace

ui::WidgetId login_row(ui::Builder& b, ui::WidgetId parent, const vault::LoginEntry& login,
                       bool selected, std::uint32_t depth, std::span<const std::string> knew,
                       std::size_t knew_count, const ui::RgbaImage* site_icon) {
  // Limits the count to the names at hand, so `join_and` is never asked for more than the span
  // holds.
  knew_count = std::min(knew_count, knew.size());
  std::string hover;
  if (knew_count > 0) hover = fmt::format("{} knew this password", join_and(knew, knew_count));
  return build_row(b, parent, login, selected, depth, hover, site_icon);
}

void login_list_view(PassApp& app, ui::Builder& b, ui::WidgetId parent) {
  UnlockedView* view = app.active.view();
  if (view == nullptr) return;

  // Trimmed and lowered once for all logins: "  Bank " searches for "bank", and a query of blanks
  // alone counts as no search.
  const base::SecretString query = tovarn::text::to_lower(tovarn::text::trim(view->query));
  const bool searching = !query.empty();
  std::vector<bool> matches(view->logins.size(), true);
  std::size_t matching = view->logins.size();
  if (searching) {
    for (std::size_t i = 0; i < view->logins.size(); ++i)
      matches[i] = login_matches_lowered(view->logins[i].login, query.view());
    matching = static_cast<std::size_t>(std::ranges::count(matches, true));
  }
  view->search.set_count(matching, searching);
  view->search.view(b, parent, view->focus_search);
  // A request for focus holds for one build; left set, it would take the focus back to the search
  // field every frame.
  view->focus_search = false;

  // The key is for the scroll area, which is the first widget built inside the initializer below.
  b.key("list");
  ListBuild build{.app = app,
                  .view = *view,
                  .b = b,
                  .list = b.scroll(parent, Style{}.spacing(2).grow_by(1).fill_width()),
                  .departed = DepartedReaders(*view),
                  .selection = IdSet(view->selection)};
  // The button that turns this filter off sits in a banner that is shown only when the count is
  // above 0. Once no login is affected the filter must end by itself, or the user would face an
  // empty list with no way back.
  if (build.departed.logins() == 0) view->departed_only = false;
  build.searching = searching;
  build.matches = std::move(matches);

  // Each login's collection: one of its own vault's, found once rather than once per collection.
  std::map<std::pair<bool, proto::ItemId>, std::size_t> collection_at;
  // The vault is part of the map's key, so a login is never filed under a collection of the other
  // vault. Should an id occur twice in one vault, the first collection keeps it.
  for (std::size_t c = 0; c < view->collections.size(); ++c)
    collection_at.try_emplace({view->collections[c].shared, view->collections[c].id}, c);
  // Both lists get their full size before any section is built, because `section` and `collection`
  // index them without a check.
  build.members.resize(view->collections.size());
  build.filed_in.assign(view->logins.size(), -1);
  for (std::size_t i = 0; i < view->logins.size(); ++i) {
    const vault::LoginEntry& e = view->logins[i];
    if (!e.login.collection) continue;
    if (auto it = collection_at.find({e.shared, *e.login.collection}); it != collection_at.end()) {
      build.filed_in[i] = static_cast<std::ptrdiff_t>(it->second);
      build.members[it->second].push_back(&e);
    }
  }

  // Someone who is alone and has nothing shared does not see the shared section. A single shared
  // login or collection is enough to bring it back.
  const bool hide_shared = view->member_count <= 1 &&
                           std::ranges::none_of(view->logins, &vault::LoginEntry::shared) &&
                           std::ranges::none_of(view->collections, &vault::CollectionEntry::shared);
  if (!hide_shared) build.section(true);
  // Departed accounts are counted for shared logins only, so with that filter on the private
  // section could have no rows.
  if (!view->departed_only) build.section(false);
  build.unreadable_rows();
  if (searching && matching == 0)
    b.text(build.list, "No logins match the search.", TextStyle{}.role(Role::Muted));

  if (!view->selection.empty()) {
    // Runs after the sections, when `shown` is complete. Selected logins that are no longer
    // visible leave the selection: with A and B selected and B's collection folded, only A
    // remains.
    const IdSet shown(build.shown);
    // The selection is set again only when something has to go, so an unchanged one is not
    // replaced on every frame.
    if (!std::ranges::all_of(view->selection, [&](const auto& id) { return shown.contains(id); })) {
      std::vector<proto::ItemId> kept;
      for (const proto::ItemId& id : view->selection)
        if (shown.contains(id)) kept.push_back(id);
      view->set_selection(std::move(kept));
    }
  }

  // Moved out last, since the trimming of the selection above still reads `shown`.
  view->shown_ids = std::move(build.shown);
  view->list_id = build.list;
  view->lookups = std::move(build.lookups);
  if (view->collection_menu) view->collection_menu->menu.view(b, build.list);
}

}  // namespace tovarn::pass
