/*
 * Builds the page for an unlocked vault: a header with the toolbar, a banner when a save offer
 * waits, the login list at a fixed width, and a right pane that holds the editor, the selection
 * summary or the detail of a login. Each build reads UnlockedView afresh, and clicks are bound as
 * PassAction values instead of being carried out here. The "Move to" choice has to outlast a
 * build, so it lives in view.move_to and is remade when the places on offer change. The wording of
 * the offer question and the matching of places stay apart from the widgets, as functions that
 * need no Builder.
 */
#include "tovarn/pass/login_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/login_detail.hpp"
#include "tovarn/pass/login_editor.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/pass/selection.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {
namespace {

using ui::Align;
using ui::Edges;
using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// Titles the summary lists before it switches to a count: 15 chosen logins give 12 titles and "and
// 3 more".
constexpr std::size_t kTitlesShown = 12;

// The function-local static is made on the first call and handed out by reference, so later builds
// reuse the same icon.
const ui::Icon& trash_icon() {
  static const ui::Icon icon = ui::Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
      R"(<path d="M4 7h16"/><path d="M10 7V4h4v3"/><path d="M6 7l1 13h10l1-13"/>)"
      R"(<path d="M10 11v6"/><path d="M14 11v6"/></svg>)");
  return icon;
}

void bind_click(PassApp& app, WidgetId id, PassAction action) {
  app::widget_events_entry(app, id, ui::Binding<PassAction>::click(std::move(action)));
}

// "1 login", "3 logins": the count, the noun and an s for more than one.
std::string logins_text(std::size_t k) {
  return k == 1 ? fmt::format("1 {}", "login") : fmt::format("{} {}s", k, "login");
}

void header(PassApp& app, ui::Builder& b, WidgetId page) {
  const WidgetId row =
      b.row(page, Style{}.pad(Edges{16, 12, 10, 6}).spacing(12).align_items(Align::Center));
  b.text(row, "tovarn pass", TextStyle{}.sized(18).bold());
  // This empty row takes the spare width and so pushes the toolbar to the far end.
  b.row(row, Style{}.grow_by(1));
  app.toolbar.view(b, row);
}

// Shows the front offer only; the others wait behind it. The caller must have checked that
// save_offers is not empty, since front() has no defined result on an empty list.
void save_offer_banner(PassApp& app, const UnlockedView& view, ui::Builder& b, WidgetId page) {
  const SaveOffer& offer = view.save_offers.front();
  const WidgetId strip = b.column(
      page, Style{}.pad(Edges::xy(16, 10)).spacing(8).fill(Paint::of(Role::Accent, 0.15F)));
  b.text(strip, save_offer_question(app, view), TextStyle{}.wrapped());
  const WidgetId buttons = b.row(strip, Style{}.spacing(8).align_items(Align::Center));
  bind_click(app, b.key("offer-not-now").button(buttons, "Not now"),
             PassAction::Open{OpenAction::AnswerSaveOffer{false}});
  // An offer that names an existing login changes that login where it is, so the button reads
  // "Update" and the other vaults are not offered.
  const bool update = offer.existing.has_value();
  bind_click(app,
             b.key("offer-keep")
                 .button(buttons, update ? "Update" : "Save", {.look = ui::ButtonLook::Primary}),
             PassAction::Open{OpenAction::AnswerSaveOffer{true}});
  if (update) return;
  for (const ServerVault* other : servers::vaults_in_order(app)) {
    // The active vault already has the "Save" button, and a locked vault is left out.
    if (other == &app.active || !other->unlocked()) continue;
    bind_click(app,
               b.key(ui::Key("offer-to", other->index))
                   .button(buttons, fmt::format("Save to {}", other->label)),
               PassAction::Open{OpenAction::SaveOfferTo{other->index}});
  }
}

// The selected logins in list order.
std::vector<const vault::LoginEntry*> selected(const UnlockedView& view) {
  // Walks the logins rather than the selection, so an id whose login has gone drops out. The
  // pointers lead into view.logins and hold only while that list is unchanged.
  std::vector<const vault::LoginEntry*> out;
  for (const vault::LoginEntry& e : view.logins)
    if (std::ranges::find(view.selection, e.id) != view.selection.end()) out.push_back(&e);
  return out;
}

// Folds the flag and id into an optional. Without has_collection the id in the key is only a
// default value and must not be read as a collection.
MoveTarget target_of(const MoveToKey& key) {
  MoveTarget t{.shared = key.shared, .collection = std::nullopt};
  if (key.has_collection) t.collection = key.collection;
  return t;
}

// Stands in for the login detail while logins are selected. It takes the view as mutable because
// the state of the "Move to" chooser is stored there.
void selection_summary(PassApp& app, UnlockedView& view, ui::Builder& b, WidgetId pane) {
  const std::vector<const vault::LoginEntry*> chosen = selected(view);
  const std::size_t k = chosen.size();
  const WidgetId column = b.column(pane, Style{}.pad(24).spacing(8));
  b.text(column, fmt::format("{} selected", logins_text(k)), TextStyle{}.sized(22).bold());
  for (std::size_t i = 0; i < std::min(k, kTitlesShown); ++i) {
    const std::string_view title = chosen[i]->login.title.view();
    b.text(column, title.empty() ? "Untitled" : title, TextStyle{}.elided());
  }
  if (k > kTitlesShown)
    b.text(column, fmt::format("and {} more", k - kTitlesShown), TextStyle{}.role(Role::Muted));

  const std::vector<KeyringChoice> choices = vault_kind_choice(view);
  std::vector<MoveToKey> keys = move_to_keys(choices);
  // While the places stay the same, the stored choice is kept from build to build. When they
  // differ, keys, labels and choice are replaced together, so the chosen index never points into
  // an older list.
  if (!view.move_to || view.move_to->keys != keys) {
    MoveToChoices fresh;
    // This must come before the move on the next line, which leaves keys without its contents.
    fresh.chosen = preselected_place(view, keys);
    fresh.keys = std::move(keys);
    for (const KeyringChoice& c : choices) fresh.labels.push_back(c.label);
    view.move_to = std::move(fresh);
  }
  MoveToChoices& move_to = *view.move_to;
  const WidgetId place = b.row(column, Style{}.spacing(8).align_items(Align::Center));
  b.text(place, "Move to");
  move_to.chooser = b.key("move-to").dropdown(place, move_to.labels, move_to.chosen);
  const WidgetId move = b.key("move").button(place, "Move");
  // With no place to offer, the "Move" button is drawn but gets no click action.
  if (!move_to.keys.empty()) {
    // The index is capped at the last key below: a choice of 5 with 3 keys uses key 2. A negative
    // choice turns into a huge number in this cast and ends at the last key as well.
    const auto at = static_cast<std::size_t>(move_to.chosen);
    bind_click(app, move,
               PassAction::List{ListAction::MoveSelection{
                   target_of(move_to.keys[std::min(at, move_to.keys.size() - 1)])}});
  }
  const WidgetId remove = ui::icon_button(
      b, column, trash_icon(), fmt::format("Delete {}", logins_text(k)),
      b.theme().color(Role::Error), Style{}.pad(Edges::xy(10, 5)).align_self(ui::Align::Start));
  bind_click(app, remove, PassAction::List{ListAction::DeleteSelection{}});
  b.text(column, "Ctrl+click adds or removes a login, Shift+click picks a range, Escape lets go.",
         TextStyle{}.role(Role::Muted).wrapped());
}

}  // namespace

// Asks about the front offer and requires that there is one. A new login and a password update are
// worded differently, and the update of a shared login says that it affects everyone on the
// server.
std::string save_offer_question(const PassApp& app, const UnlockedView& view) {
  base::expects(!view.save_offers.empty(), "a save offer waits");
  const SaveOffer& offer = view.save_offers.front();
  std::string question;
  if (!offer.existing) {
    // The vault is named only if there are others it could be confused with.
    question = app.others.empty()
                   ? fmt::format("Save the login for {} ({})?", offer.site, offer.username)
                   : fmt::format("Save the login for {} ({}) to {}?", offer.site, offer.username,
                                 app.active.label);
  } else {
    // Looks the login up by id to learn whether it is shared now. If it is no longer listed, or is
    // private, the question uses the title stored in the offer.
    auto it = std::ranges::find_if(
        view.logins, [&](const vault::LoginEntry& e) { return e.id == offer.existing->id; });
    if (it != view.logins.end() && it->shared)
      question = fmt::format(
          "Update the password of the shared login {} ({}) to the one just used, for everyone "
          "on {}?",
          it->login.title.view(), offer.username, server_name_or_default(app.active.label));
    else
      question = fmt::format("Update the password of {} ({}) to the one just used?",
                             offer.existing->title, offer.username);
  }
  // The front offer is the one being asked about, so three waiting offers add "(2 more waiting)".
  if (view.save_offers.size() > 1)
    question += fmt::format(" ({} more waiting)", view.save_offers.size() - 1);
  return question;
}

// Gives one key for each choice, in the same order, so that one index serves both the keys and the
// labels. A choice without a collection gets a default id, the same form preselected_place builds
// for its comparison.
std::vector<MoveToKey> move_to_keys(std::span<const KeyringChoice> choices) {
  std::vector<MoveToKey> keys;
  for (const KeyringChoice& c : choices)
    keys.push_back({.shared = c.keyring == 1,
                    .has_collection = c.has_collection,
                    .collection = c.has_collection ? c.collection : proto::ItemId{}});
  return keys;
}

// Returns the index of the place that all selected logins have in common. It falls back to 0 when
// they differ, when nothing is selected, or when their place is not among the keys. Two logins in
// the collection at index 3 give 3; add one from elsewhere and the result is 0.
int preselected_place(const UnlockedView& view, std::span<const MoveToKey> keys) {
  std::optional<MoveToKey> shared_place;
  bool mixed = false;
  for (const vault::LoginEntry* e : selected(view)) {
    MoveToKey key{.shared = e->shared, .has_collection = false, .collection = {}};
    if (e->login.collection) {
      // The id alone is not enough: the collection must also lie on the same side, shared or
      // private, as the login.
      const bool known = std::ranges::any_of(view.collections, [&](const auto& c) {
        return c.id == *e->login.collection && c.shared == e->shared;
      });
      // A collection that is gone cannot be shown as the place they share.
      if (!known) mixed = true;
      key.has_collection = true;
      key.collection = *e->login.collection;
    }
    // Comparing each login with the one before it is enough, because mixed is never set back to
    // false.
    if (shared_place && *shared_place != key) mixed = true;
    shared_place = key;
  }
  if (mixed || !shared_place) return 0;
  auto it = std::ranges::find(keys, *shared_place);
  return it == keys.end() ? 0 : static_cast<int>(it - keys.begin());
}

WidgetId login_editor_view(PassApp& app, ui::Builder& b, WidgetId parent) {
  UnlockedView* view = app.active.view();
  // main_window calls this only in the Unlocked state, which is what this check relies on.
  base::expects(view != nullptr, "the page is built for an unlocked vault");
  const WidgetId page = b.column(parent, Style{}.grow_by(1).fill_width().fill_height());
  header(app, b, page);
  if (!view->save_offers.empty()) save_offer_banner(app, *view, b, page);

  const WidgetId row = b.row(page, Style{}.grow_by(1).fill_width());
  const WidgetId list = b.column(row, Style{}.fixed_width(300).fill_height().pad(Edges::xy(8, 6)));
  login_list_view(app, b, list);
  const WidgetId right = b.column(row, Style{}.grow_by(1).fill_height());
  // An open editor comes before the selection, so selecting logins does not replace a form in
  // progress. With neither, the detail view is tried, and the help text fills the pane if it
  // returns false.
  if (view->editor) {
    login_editor_form(app, b, right);
  } else if (view->selection.empty()) {
    if (!login_detail_view(app, b, right)) empty_selection_help(b, right);
  } else {
    selection_summary(app, *view, b, right);
  }
  return page;
}

}  // namespace tovarn::pass
