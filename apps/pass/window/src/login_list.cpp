#include "tovarn/pass/login_list.hpp"

#include <fmt/format.h>

#include <algorithm>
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

ui::Icon outline(std::string_view shapes) {
  return ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
      R"(fill="none" stroke="black" stroke-width="2" stroke-linecap="round" )"
      R"(stroke-linejoin="round">{}</svg>)",
      shapes));
}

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

// One build of the list: what it filters by and what it records as it goes.
struct ListBuild {
  PassApp& app;
  UnlockedView& view;
  ui::Builder& b;
  WidgetId list;
  bool searching = false;
  // The departed accounts that knew each shared login's password, for those some did.
  std::map<proto::ItemId, std::vector<std::string>> departed{};
  std::vector<bool> matches{};  // by position in the view's logins
  RowLookups lookups{};
  std::vector<proto::ItemId> shown{};

  [[nodiscard]] bool qualifies(const vault::LoginEntry& e) const {
    if (view.departed_only && !departed.contains(e.id)) return false;
    return !searching || matches[static_cast<std::size_t>(&e - view.logins.data())];
  }

  [[nodiscard]] bool selected(const proto::ItemId& id) const {
    return view.opened == id || std::ranges::find(view.selection, id) != view.selection.end();
  }

  void row(const vault::LoginEntry& e, std::uint32_t depth) {
    static const std::vector<std::string> kNone;
    auto it = departed.find(e.id);
    const std::vector<std::string>& knew = it == departed.end() ? kNone : it->second;
    // Site icons come with the icon cache, which this window does not hold yet.
    const WidgetId id = login_row(b, list, e, selected(e.id), depth, knew, knew.size(), nullptr);
    lookups.logins.emplace(id, e.id);
    shown.push_back(e.id);
  }

  // A heading: a row keyed `key`, holding a fold button with the chevron and the title; returns
  // the row and the button.
  std::pair<WidgetId, WidgetId> heading(const ui::Key& key, bool folded, std::string_view title,
                                        std::string_view count) {
    b.key(key).drop_target();
    const WidgetId line =
        b.row(list, Style{}.spacing(4).align_items(ui::Align::Center).pad(ui::Edges::xy(0, 2)));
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
    if (searching && std::ranges::none_of(view.logins, [&](const vault::LoginEntry& e) {
          return in_section(e) && qualifies(e);
        }))
      return;
    const bool folded = !searching && view.folded.contains(FoldKey{number});

    std::string title = "Private";
    if (shared) title = app.active.label.empty() ? "Shared" : "Shared on " + app.active.label;
    const auto [line, fold] = heading(ui::Key("section", number), folded, title, {});
    bind(app, fold, ListAction::ToggleFold{FoldKey{number}});
    lookups.drop_targets.emplace(line, MoveTarget{shared, std::nullopt});
    if (!shared || view.shared_vault()) {
      b.key(ui::Key("new-collection", number));
      const WidgetId add = ui::icon_button(b, line, plus_icon(), "New collection",
                                           Paint::of(Role::Accent).resolve(b.theme()), {},
                                           {.look = ui::ButtonLook::Flat, .focusable = false});
      bind(app, add, ListAction::NewCollection{shared});
    }
    if (folded) return;

    if (shared) shared_notes();

    std::vector<const vault::CollectionEntry*> collections;
    for (const vault::CollectionEntry& c : view.collections)
      if (c.shared == shared) collections.push_back(&c);
    for (const vault::CollectionEntry* c : collections) collection(*c);

    auto filed_here = [&](const vault::LoginEntry& e) {
      return e.login.collection && std::ranges::any_of(collections, [&](const auto* c) {
               return c->id == *e.login.collection;
             });
    };
    for (const vault::LoginEntry& e : view.logins)
      if (in_section(e) && !filed_here(e) && qualifies(e)) row(e, 0);

    if (!shared && std::ranges::none_of(view.logins, in_section) &&
        std::ranges::none_of(view.unreadable, [](const UnreadableItem& u) { return !u.shared; }))
      b.text(list, "No logins yet.", TextStyle{}.role(Role::Muted));
  }

  void shared_notes() {
    std::vector<std::string> names;
    std::uint64_t count = 0;
    for (const auto& [id, knew] : departed) {
      ++count;
      names.insert(names.end(), knew.begin(), knew.end());
    }
    if (count > 0) {
      std::ranges::sort(names);
      names.erase(std::ranges::unique(names).begin(), names.end());
      const std::string text =
          fmt::format("{} still {} a password {} knew before leaving the server.",
                      count_noun(count, "shared login"), count == 1 ? "has" : "have",
                      join_and(names, names.size()));
      const WidgetId banner = ui::banner(b, list, ui::BannerKind::Warning,
                                         ui::banner_icon(ui::BannerKind::Warning), text);
      const WidgetId show = b.button(banner, view.departed_only ? "Show all" : "Show them");
      bind(app, show, ListAction::ShowDepartedOnly{!view.departed_only});
    }
    if (view.shared_key_error)
      b.text(list, fmt::format("The shared logins did not sync: {}", *view.shared_key_error),
             TextStyle{}.role(Role::Error).wrapped());
    else if (view.shared_key_flags.awaiting_shared_keyring)
      b.text(list, "Shared logins arrive once a colleague's tovarn pass is unlocked.",
             TextStyle{}.role(Role::Muted).wrapped());
  }

  void collection(const vault::CollectionEntry& c) {
    std::vector<const vault::LoginEntry*> all;
    std::vector<const vault::LoginEntry*> listed;
    for (const vault::LoginEntry& e : view.logins) {
      if (e.shared != c.shared || e.login.collection != c.id) continue;
      all.push_back(&e);
      if (qualifies(e)) listed.push_back(&e);
    }
    if ((searching || view.departed_only) && listed.empty()) return;
    const bool folded = !searching && view.folded.contains(FoldKey{c.id});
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
    lookups.collection_menus.emplace(c.id, menu);
    if (folded) return;
    for (const vault::LoginEntry* e : listed) row(*e, 1);
  }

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

ui::WidgetId login_row(ui::Builder& b, ui::WidgetId parent, const vault::LoginEntry& login,
                       bool selected, std::uint32_t depth, std::span<const std::string> knew,
                       std::size_t knew_count, const ui::RgbaImage* site_icon) {
  Style style = Style{}.pad(ui::Edges::xy(8, 6));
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
  knew_count = std::min(knew_count, knew.size());
  if (knew_count > 0) {
    b.tooltip(fmt::format("{} knew this password", join_and(knew, knew_count)));
    b.icon(head, ui::icons::warning(), 14, Paint::of(Role::Warning));
  }
  if (!login.login.passkeys.empty()) {
    b.tooltip("Has a passkey");
    b.icon(head, passkey_icon(), 14, Paint::of(Role::Muted));
  }
  if (login.dirty) {
    b.tooltip("Not synced yet");
    Style dot = Style{}.fixed_width(8).fixed_height(8).fill(Paint::of(Role::Accent));
    dot.radius = 4;
    b.column(head, dot);
  }

  std::string_view second = login.login.username.view();
  if (second.empty() && !login.login.websites.empty()) second = login.login.websites.front().view();
  if (!second.empty()) {
    // Starts under the title: the tile's 22 pixels and the gap of 6.
    Style under;
    under.margin.left = 28;
    b.text(b.column(lines, under), second, TextStyle{}.role(Role::Muted).elided());
  }
  return row;
}

void login_list_view(PassApp& app, ui::Builder& b, ui::WidgetId parent) {
  UnlockedView* view = app.active.view();
  if (view == nullptr) return;

  const bool searching = !tovarn::text::trim(view->query).empty();
  std::vector<bool> matches;
  matches.reserve(view->logins.size());
  for (const vault::LoginEntry& e : view->logins)
    matches.push_back(login_matches(e.login, view->query));
  const auto matching = static_cast<std::size_t>(std::ranges::count(matches, true));
  view->search.set_count(matching, searching);
  view->search.view(b, parent, view->focus_search);
  view->focus_search = false;

  b.key("list");
  ListBuild build{.app = app,
                  .view = *view,
                  .b = b,
                  .list = b.scroll(parent, Style{}.spacing(2).grow_by(1).fill_width())};

  for (const vault::LoginEntry& e : view->logins)
    if (e.shared)
      if (auto knew = open::former_members_who_knew(*view, e); !knew.empty())
        build.departed.emplace(e.id, std::move(knew));
  if (build.departed.empty()) view->departed_only = false;
  build.searching = searching;
  build.matches = std::move(matches);

  const bool hide_shared = view->member_count <= 1 &&
                           std::ranges::none_of(view->logins, &vault::LoginEntry::shared) &&
                           std::ranges::none_of(view->collections, &vault::CollectionEntry::shared);
  if (!hide_shared) build.section(true);
  if (!view->departed_only) build.section(false);
  build.unreadable_rows();
  if (searching && matching == 0)
    b.text(build.list, "No logins match the search.", TextStyle{}.role(Role::Muted));

  if (std::ranges::any_of(view->selection, [&](const proto::ItemId& id) {
        return std::ranges::find(build.shown, id) == build.shown.end();
      })) {
    std::vector<proto::ItemId> kept;
    for (const proto::ItemId& id : view->selection)
      if (std::ranges::find(build.shown, id) != build.shown.end()) kept.push_back(id);
    view->set_selection(std::move(kept));
  }

  view->shown_ids = std::move(build.shown);
  view->list_id = build.list;
  view->lookups = std::move(build.lookups);
  if (view->collection_menu) view->collection_menu->menu.view(b, build.list);
}

}  // namespace tovarn::pass
