// The main vault window's update: the widgets' bindings and how a frame's events resolve through
// them, the frame's commands, the lock forms, the dialogs' answers, and the list's and the
// collections' actions on a real worker against the test server.

#include "tovarn/pass/update.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/record.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
using tovarn::testing::TestServer;
using Bind = ui::Binding<PassAction>;

using testing::Device;
using testing::make_app;
using testing::run_until;

PassAction select(std::uint64_t index) {
  return PassAction::SelectVault{index};
}

// ---- bindings

TEST(Routing, BindingsResolveInTheOrderOfTheClicks) {
  Device device;
  PassApp app = make_app({device.server("s", "S")});
  bool show_a = true;
  ui::WidgetId a_id, b_id;
  // The first callback builds the widgets and binds their actions. The second drops what it
  // resolves, so drawing frames leaves no trace in the checks, which call route_ui_events
  // themselves with events made by hand.
  ui::testing::Driver d(
      [&](ui::Builder& b) {
        // Pruning comes before the build, so it compares the bindings with the widgets the
        // previous build left. That is why a removed button outlives one more frame: the first
        // build without A still finds it in the state, and the next one does not.
        app::prune_widget_state(app, b.state());
        if (show_a) {
          a_id = b.key("a").button(b.root(), "A");
          // Bound twice in one build: the second binding of a kind replaces the first.
          app::widget_events_entry(app, a_id, Bind::click(select(1)));
          app::widget_events_entry(app, a_id, Bind::click(select(2)));
          // A toggle binding is of another kind than the click, so both stay on the same widget.
          // An empty optional means the event was bound but asks for nothing.
          app::widget_events_entry(app, a_id,
                                   Bind::toggle([](bool on) -> std::optional<PassAction> {
                                     if (!on) return std::nullopt;
                                     return PassAction::TryAgain{};
                                   }));
        }
        b_id = b.key("b").button(b.root(), "B");
        app::widget_events_entry(app, b_id, Bind::click(select(3)));
      },
      [&](ui::WindowState& state, std::span<const ui::Event> events) {
        std::vector<PassAction> got = app::route_ui_events(app, state, events);
        (void)got;
      });
  d.frame();

  auto resolve = [&](std::vector<ui::Event> events) {
    return app::route_ui_events(app, d.state(), events);
  };
  ui::Event click{.kind = ui::EventKind::Click, .widget = a_id};
  // Both mouse buttons arrive as Click and differ only in `detail`, which is 1 here for the right
  // one. For Toggled the same field carries the new on or off value.
  ui::Event right = click;
  right.detail = 1;
  ui::Event click_b{.kind = ui::EventKind::Click, .widget = b_id};
  ui::Event toggled_on{.kind = ui::EventKind::Toggled, .detail = 1, .widget = a_id};
  ui::Event toggled_off{.kind = ui::EventKind::Toggled, .detail = 0, .widget = a_id};
  ui::Event invoked{.kind = ui::EventKind::ActionInvoked, .widget = a_id};
  struct Case {
    const char* what;
    std::vector<ui::Event> events;
    std::vector<PassAction> want;
  };
  // Actions are compared by value, so the index tells which binding fired: A gives select(2),
  // never the replaced select(1), and B gives select(3). The toggle case sends off, then on, and
  // only the second yields an action.
  const Case cases[] = {
      {"a rebound button yields its last action once", {click}, {select(2)}},
      {"a right click yields nothing", {right}, {}},
      {"two clicks in their order", {click_b, click}, {select(3), select(2)}},
      {"a toggle binding may decline", {toggled_off, toggled_on}, {PassAction::TryAgain{}}},
      {"other kinds yield nothing", {invoked}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.events), c.want) << c.what;

  // A widget that is gone keeps its bindings until the next build, then loses them.
  const ui::WidgetId old_a = a_id;
  show_a = false;
  d.frame();
  EXPECT_TRUE(app.widget_actions.contains(old_a));
  d.frame();
  EXPECT_FALSE(app.widget_actions.contains(old_a));
  EXPECT_TRUE(resolve({click}).empty());
  // A new widget in a freed slot does not inherit the old one's bindings.
  show_a = true;
  d.frame();
  EXPECT_NE(a_id, old_a);
  // Event ids outlive their widgets. The rebuilt button has the same key "a" but another id, so an
  // event still carrying the old id finds no binding, while one with the new id gives select(2)
  // again.
  ui::Event stale{.kind = ui::EventKind::Click, .widget = old_a};
  EXPECT_TRUE(resolve({stale}).empty());
  EXPECT_EQ(resolve({ui::Event{.kind = ui::EventKind::Click, .widget = a_id}}),
            std::vector<PassAction>{select(2)});
}

TEST(Routing, CommandsOfAFrame) {
  Device device;
  PassApp app = make_app({device.server("s", "S")});
  const std::uint32_t set = app.actions->set_id();
  auto invoked = [&](std::uint32_t id, std::uint32_t in_set) {
    return ui::Event{.kind = ui::EventKind::ActionInvoked, .number = id, .action_set = in_set};
  };
  // An invoked action counts only when it comes from the app's own set, so number 3 in `set + 1`
  // is passed over. Of the three in the right set, 7 is Lock and 12 is Quit, and 9 yields no
  // command. The order of the events is kept.
  const std::vector<ui::Event> events = {invoked(7, set), invoked(12, set), invoked(3, set + 1),
                                         invoked(9, set)};
  EXPECT_EQ(app::triggered_actions(*app.actions, events),
            (std::vector<PassCommand>{PassCommand::Lock, PassCommand::Quit}));

  using P = ui::PaletteEvent;
  // Four picks and a redraw go in, and two commands come out, SyncNow and NewLogin in that order.
  // The redraw and the other picks add nothing to the list and do not stop the ones after them.
  const std::vector<P> palette = {{P::Kind::Picked, 5},
                                  {P::Kind::Picked, 11},
                                  {P::Kind::Redraw, 0},
                                  {P::Kind::Picked, 10},
                                  {P::Kind::Picked, 0}};
  const std::vector<std::uint32_t> menu = {6, 7};
  const std::vector<PassCommand> shortcuts = {PassCommand::Find};
  // The sources are joined in a fixed order: shortcuts, then palette, then window menu. Find
  // therefore leads, the palette's two commands follow, and menu entries 6 and 7 close the list as
  // Settings and Lock. The last argument gates the menu alone.
  EXPECT_EQ(
      app::collect_commands(shortcuts, palette, menu, true),
      (std::vector<PassCommand>{PassCommand::Find, PassCommand::SyncNow, PassCommand::NewLogin,
                                PassCommand::Settings, PassCommand::Lock}));
  // The window menu acts only while the vault is unlocked.
  EXPECT_EQ(
      app::collect_commands(shortcuts, palette, menu, false),
      (std::vector<PassCommand>{PassCommand::Find, PassCommand::SyncNow, PassCommand::NewLogin}));
}

TEST(Routing, SmallRulesOfThePages) {
  struct Length {
    double value;
    std::uint32_t want;
  };
  // The length is rounded to the nearest whole number with halves going up, so 20.5 gives 21 and
  // 20.49 gives 20. Values below zero end at 0 and 1e20 ends at the largest 32-bit number. The
  // limits matter because converting a double outside the target's range is undefined in C++.
  for (const Length& c : {Length{20.5, 21}, Length{20.49, 20}, Length{-3, 0}, Length{-0.5, 0},
                          Length{0, 0}, Length{8, 8}, Length{1e20, 4294967295U}})
    EXPECT_EQ(app::generator_length(c.value), c.want) << c.value;

  auto tags = [](std::vector<std::string> typed) {
    std::vector<base::SecretString> in;
    for (const auto& t : typed) in.emplace_back(t);
    std::vector<std::string> out;
    for (const auto& t : app::normalize_tags(in)) out.emplace_back(t.view());
    return out;
  };
  // Each tag loses its surrounding spaces and its leading "#" and is put in lower case, also
  // outside ASCII. Empty ones are dropped, and duplicates are found only after that: " Work " and
  // "work" become one, as do "#home" and "home", each at the place of its first appearance.
  EXPECT_EQ(tags({" Work ", "#home", "work", "", "  ", "Ärger", "home"}),
            (std::vector<std::string>{"work", "home", "ärger"}));

  auto passkey = [](std::vector<std::uint8_t> id) {
    vault::Passkey p;
    p.credential_id = std::move(id);
    return p;
  };
  // Every passkey with the given id goes, not just the first, and ids are compared whole: {1}
  // stays although {1, 2} begins with it.
  auto kept = app::retain_other_ids({passkey({1, 2}), passkey({1}), passkey({1, 2})}, {1, 2});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].credential_id, (wire::Bytes{1}));
  EXPECT_EQ(app::retain_other_ids({passkey({3})}, {1, 2}).size(), 1u);
}

// ---- the update on a real worker

// The hub's part around the main window, with a view that draws what these tests touch the way
// the pages will: tabs, the lock forms, "Try again", the dialog slots, the collection dialog's
// name field, a row per collection and the collection menu.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;
  std::vector<ui::WidgetId> collection_rows;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    // pass_update tells whether anything changed that the window shows, and only then is a new
    // build asked for.
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  void tick(ui::Context& ctx) override {
    // The update also runs without events, so it does not depend on input reaching the window. The
    // state is null when the context has no such window, and then there is nothing to update.
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    app::prune_widget_state(app, w.state);
    const ui::WidgetId root = b.root();
    for (const ServerVault* v : servers::vaults_in_order(app)) {
      const ui::WidgetId tab = b.key(ui::Key("tab", v->index)).button(root, v->label);
      // The action carries the vault's index instead of a pointer, so it does not depend on where
      // the vault is kept when the click is resolved.
      app::widget_events_entry(app, tab, Bind::click(PassAction::SelectVault{v->index}));
    }
    if (LockForm* form = app.active.form()) {
      // One form type serves both cases, and the repeat field's presence decides between them. It
      // picks the field's name, whether a second field is drawn, the button's label and the action
      // bound to it.
      const bool create = form->repeat.has_value();
      const ui::WidgetId input = form->password.view(
          b, root, create ? "create-password" : "unlock-password", {.focus = form->focus});
      if (create) form->repeat->view(b, root, "create-repeat");
      (void)input;
      // The focus request is good for one build. Left set, it would be passed to the field again
      // on each later build and pull the focus back from wherever the user had moved it.
      form->focus = false;
      const ui::WidgetId submit = b.key("submit").button(root, create ? "Create" : "Unlock");
      app::widget_events_entry(app, submit,
                               Bind::click(create ? PassAction(PassAction::CreateVault{})
                                                  : PassAction(PassAction::Unlock{})));
    }
    if (app.active.sync.is<SyncStatus::Failed>()) {
      const ui::WidgetId again = b.key("try-again").button(root, "Try again");
      app::widget_events_entry(app, again, Bind::click(PassAction::TryAgain{}));
    }
    if (UnlockedView* view = app.active.view()) {
      const ui::WidgetId list = b.key("list").column(root);
      view->list_id = list;
      // The lookups turn widget ids back into item ids when events arrive, so they are emptied and
      // filled again on each build and match exactly the rows drawn. `shown_ids` keeps the order
      // of the rows, which is the order a select-all produces.
      view->lookups.logins.clear();
      view->shown_ids.clear();
      for (const vault::LoginEntry& e : view->logins) {
        const ui::WidgetId row = b.key(ui::Key("login", e.login.title.view())).button(list, "");
        b.text(row, e.login.title.view());
        view->lookups.logins[row] = e.id;
        view->shown_ids.push_back(e.id);
      }
      collection_rows.clear();
      view->lookups.collections.clear();
      for (const vault::CollectionEntry& c : view->collections) {
        const ui::WidgetId row = b.key(ui::Key("collection", c.name.view())).row(root);
        b.text(row, c.name.view());
        // The row is recorded, not the text inside it, so a click that lands on the name has to be
        // traced to the row around it before the collection is found.
        view->lookups.collections[row] = c.id;
        collection_rows.push_back(row);
      }
      if (view->collection_menu) view->collection_menu->menu.view(b, root);
      if (view->modal) {
        const ui::WidgetId card = b.key("modal").column(root);
        view->modal_focus = card;
        // Screens other than the collection dialog get a bare field, which gives a test something
        // inside the card to focus before it presses Escape.
        if (!view->modal->collection) b.key("modal-field").text_field(card, {});
      }
      if (view->modal && view->modal->collection) {
        CollectionDialog& dialog = *view->modal->collection;
        const ui::WidgetId field = b.key("collection-name").text_field(view->modal_focus, {});
        // The submit binding discards the text it is handed and ConfirmCollection carries no name,
        // so the dialog keeps the field's id as the way to what was typed. The block relies on
        // `modal_focus` having been set just above.
        dialog.name_field = field;
        app::widget_events_entry(
            app, field, Bind::submit([](std::string_view) {
              return PassAction(PassAction::List{ListAction::ConfirmCollection{}});
            }));
        if (dialog.error) b.key("collection-error").text(root, *dialog.error);
      }
    }
    // These three slots belong to the app and not to the unlocked view, so they are drawn in any
    // state of the vault. CloseWithoutSaving depends on this, as it never creates one.
    if (app.login_dialog) app.login_dialog->view(b, root);
    if (app.confirm) app.confirm->dialog.view(b, root);
    if (app.close_dialog) app.close_dialog->view(b, root);
  }
};

// Only the Locked and NoVault states hold a form. In any other state, or with a form that has no
// notice, the result is empty, so it can be streamed into a failure message whatever the state.
std::string notice_of(const ServerVault& v) {
  const auto* l = v.state.get_if<VaultState::Locked>();
  const auto* n = v.state.get_if<VaultState::NoVault>();
  const LockForm* f = l ? &l->form : n ? &n->form : nullptr;
  return f && f->notice.text ? *f->notice.text : "";
}

std::vector<std::string> notices(const PassApp& app) {
  std::vector<std::string> out;
  for (const ui::Notice& n : app.toasts.items()) out.push_back(n.text);
  return out;
}

vault::Login login_named(std::string_view title) {
  vault::Login login;
  login.title = base::SecretString(title);
  login.password = base::SecretString("pw");
  return login;
}

TEST(Update, LockFormsListAndCollectionsOnARealWorker) {
  TestServer server;
  Device device;
  PassApp app = make_app({device.server("s", "", &server)});
  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  // The create form is there only once the state is NoVault, so typing has to wait for it.
  ASSERT_TRUE(run_until(loop, [&] { return app.active.state.is<VaultState::NoVault>(); }));
  auto& w = loop.window(host.main);

  // The create form: Enter in the first field does nothing, emptying it drops the strength.
  w.type(w.field("create-password"), "correct horse battery");
  loop.settle();
  EXPECT_NE(app.active.form()->strength, LockForm::kNoStrength);
  // Typing in the window holds off the idle lock.
  EXPECT_EQ(app.last_input_elsewhere, w.state().last_input());
  w.focus(w.field("create-password"));
  w.press("Return");
  loop.settle();
  // The press neither started a submission nor was refused with a notice.
  EXPECT_FALSE(app.active.form()->busy);
  EXPECT_EQ(notice_of(app.active), "");
  w.type(w.field("create-password"), "");
  app.active.form()->password.clear(w.state());
  w.type(w.field("create-password"), "x");
  loop.settle();
  EXPECT_NE(app.active.form()->strength, LockForm::kNoStrength);
  app.active.form()->password.clear(w.state());
  w.type(w.field("create-password"), "");
  loop.settle();

  // Enter in the repeat field submits.
  w.type(w.field("create-password"), "correct horse battery");
  w.type(w.field("create-repeat"), "correct horse battery");
  w.focus(w.field("create-repeat"));
  w.press("Return");
  loop.settle();
  ASSERT_TRUE(run_until(loop, [&] { return app.active.unlocked(); })) << notice_of(app.active);
  // The shared keyring may come later than the unlocking, and the shared logins added below need
  // it.
  ASSERT_TRUE(run_until(loop, [&] { return app.active.view()->shared_keyring.has_value(); }));
  // This reference is used to the end of the test, so no step below may lock the vault or switch
  // to another server.
  UnlockedView& view = *app.active.view();

  // "Try again" asks the worker for a pass.
  const auto passes = [&] {
    std::size_t n = 0;
    for (const auto& entry : server.log())
      if (entry["kind"] == "Pull") ++n;
    return n;
  };
  // The worker has already pulled by itself, so the test waits for the count to grow past this
  // value instead of for a fixed number.
  const std::size_t before = passes();
  app::handle_action(app, loop.context(), w.state(), PassAction::TryAgain{});
  ASSERT_TRUE(run_until(loop, [&] { return passes() > before; }));

  auto redraw = [&] {
    loop.context().request_redraw(host.main);
    loop.settle();
  };
  // Dialogs, menus and row lookups come into being only when the window is built, so each action
  // is followed by a redraw before the test looks for its widgets.
  auto act = [&](PassAction a) {
    app::handle_action(app, loop.context(), w.state(), a);
    redraw();
  };

  // Three selected logins, two of them shared, on a server without a name.
  std::vector<proto::ItemId> ids;
  for (const auto& [title, shared] : {std::pair{"Mail", false}, {"Bank", true}, {"Wiki", true}}) {
    auto id = open::add_login(view, app.active.store, login_named(title), shared);
    ASSERT_TRUE(id) << to_string(id.error());
    ids.push_back(*id);
  }
  // The logins were added through the store, and the view's list is read again before anything
  // counts or selects them.
  servers::reload(app, loop.context());
  ASSERT_EQ(view.logins.size(), 3u);
  view.set_selection(ids);
  act(PassAction::List{ListAction::DeleteSelection{}});
  ASSERT_TRUE(app.confirm.has_value());
  EXPECT_EQ(app.confirm->dialog.title(), "Delete 3 logins?");
  EXPECT_EQ(app.confirm->dialog.text(),
            "They are deleted on all your devices. 2 of them are shared: they are deleted for "
            "everyone on the server.");
  // "Cancel" and a dismissal close it without effect; "Delete" deletes, once.
  w.click(w.find_text("Cancel"));
  loop.settle();
  EXPECT_FALSE(app.confirm.has_value());
  act(PassAction::List{ListAction::DeleteSelection{}});
  w.dismiss(ui::testing::Widget(&w.state(), app.confirm->dialog.overlay()));
  loop.settle();
  EXPECT_FALSE(app.confirm.has_value());
  EXPECT_EQ(view.logins.size(), 3u);
  act(PassAction::List{ListAction::DeleteSelection{}});
  w.click(w.find_text("Delete"));
  loop.settle();
  EXPECT_FALSE(app.confirm.has_value());
  EXPECT_TRUE(view.logins.empty());
  EXPECT_TRUE(view.selection.empty());
  // The message is evaluated only when the check fails, and then the list has a first entry, so
  // front() is not called on an empty one.
  EXPECT_TRUE(notices(app).empty()) << notices(app).front();

  // Clicks on the rows select; Escape on the list empties the selection, Ctrl+A takes all shown.
  std::vector<proto::ItemId> abc;
  for (const auto& [title, shared] :
       {std::pair{"Alpha", false}, {"Beta", true}, {"Gamma", false}}) {
    auto id = open::add_login(view, app.active.store, login_named(title), shared);
    ASSERT_TRUE(id);
    abc.push_back(*id);
  }
  servers::reload(app, loop.context());
  redraw();
  w.click(w.find_text("Alpha"));
  // The plain click selects Alpha alone and the Ctrl click adds Gamma, leaving Beta between them
  // out.
  w.click(w.find_text("Gamma"), ui::Modifiers::Ctrl);
  loop.settle();
  EXPECT_EQ(view.selection, (std::vector<proto::ItemId>{abc[0], abc[2]}));
  // The key event is built by hand and given straight to the update, aimed at the list whatever
  // has the focus. `detail` carries the key code.
  auto key_on_list = [&](ui::KeyCode key, ui::Modifiers mods) {
    const ui::Event e{.kind = ui::EventKind::KeyPressed,
                      .detail = static_cast<std::uint8_t>(key),
                      .widget = w.find("list").id(),
                      .mods = mods};
    (void)pass_update(app, loop.context(), w.state(), std::span(&e, 1));
  };
  key_on_list(ui::KeyCode::Escape, ui::Modifiers::None);
  EXPECT_TRUE(view.selection.empty());
  key_on_list(ui::KeyCode::A, ui::Modifiers::Ctrl);
  EXPECT_EQ(view.selection, abc);

  // Deleting them with the shared logins closed on this device stops at the shared one: the
  // first is gone, the third stays, and the selection is emptied all the same.
  act(PassAction::List{ListAction::DeleteSelection{}});
  // No pass under way, so no worker event brings the shared keyring back before the click.
  ASSERT_TRUE(run_until(loop, [&] { return app.active.sync.is<SyncStatus::Synced>(); }));
  // The logins are deleted in the order of the selection: Alpha is private and goes, Beta needs
  // the missing keyring and fails, and Gamma is not reached. One notice covers the whole batch.
  view.shared_keyring.reset();
  w.click(w.find_text("Delete"));
  loop.settle();
  EXPECT_TRUE(view.selection.empty());
  // (Beta shows again as soon as the worker hands the shared keyring back.)
  auto listed = [&](std::string_view title) {
    return std::ranges::any_of(view.logins,
                               [&](const auto& e) { return e.login.title.view() == title; });
  };
  EXPECT_FALSE(listed("Alpha"));
  EXPECT_TRUE(listed("Gamma"));
  EXPECT_EQ(notices(app), std::vector<std::string>{"Could not delete the logins: the shared "
                                                   "logins are not open on this device yet"});
  // Cleared here so that the check for no notices at the end of the test speaks only of the steps
  // below.
  app.toasts.clear();
  ASSERT_TRUE(run_until(loop, [&] { return view.shared_keyring.has_value(); }));

  // A new shared collection: a name of spaces is refused, one with spaces around is trimmed.
  auto confirm_name = [&](std::string_view typed) {
    ui::testing::Widget field = w.field("collection-name");
    // Caret and anchor at the two ends select the whole text, so typing replaces what an earlier
    // attempt left in the field instead of adding to it.
    w.set_caret(field, static_cast<std::uint32_t>(w.state().text(field.id()).size()), 0);
    w.type(field, typed);
    w.focus(field);
    w.press("Return");
    loop.settle();
  };
  // Three outcomes are told apart: "(closed)" without a collection dialog, an empty string for one
  // open without an error, and otherwise the error it shows.
  auto dialog_error = [&]() -> std::string {
    if (!view.modal || !view.modal->collection) return "(closed)";
    return view.modal->collection->error.value_or("");
  };
  act(PassAction::List{ListAction::NewCollection{true}});
  confirm_name("   ");
  EXPECT_EQ(dialog_error(), "Give the collection a name.");
  confirm_name("  Team ");
  EXPECT_EQ(dialog_error(), "(closed)");
  ASSERT_EQ(view.collections.size(), 1u);
  EXPECT_EQ(view.collections[0].name.view(), "Team");
  EXPECT_TRUE(view.collections[0].shared);

  // A right click on the name inside its row opens its menu; "Delete..." of a shared collection
  // asks for its name, exactly as written.
  redraw();
  w.right_click(w.find_text("Team"));
  loop.settle();
  ASSERT_TRUE(view.collection_menu.has_value());
  EXPECT_EQ(view.collection_menu->collection, view.collections[0].id);
  w.choose(w.all(ui::Kind::Menu).at(0), kCollectionDelete);
  loop.settle();
  EXPECT_FALSE(view.collection_menu.has_value());
  EXPECT_EQ(dialog_error(), "");
  confirm_name("team");
  EXPECT_EQ(dialog_error(), "Type Team to delete it.");
  // Case counts and surrounding spaces do not: "team" was refused, while " Team " is trimmed to
  // "Team" and deletes the collection.
  confirm_name(" Team ");
  EXPECT_EQ(dialog_error(), "(closed)");
  EXPECT_TRUE(view.collections.empty());

  // Renaming to an empty name keeps the dialog open; Cancel closes it.
  ASSERT_TRUE(collections::create(view, app.active.store, "Home", false));
  servers::reload(app, loop.context());
  act(PassAction::List{ListAction::OpenCollectionMenu{view.collections.at(0).id}});
  w.choose(w.all(ui::Kind::Menu).at(0), kCollectionRename);
  loop.settle();
  confirm_name("");
  EXPECT_EQ(dialog_error(), "Give the collection a name.");
  // Escape closes the overlay screen, except while it runs an operation.
  w.focus(w.field("collection-name"));
  w.press("Escape");
  loop.settle();
  EXPECT_EQ(dialog_error(), "(closed)");
  view.modal.emplace();
  view.modal->kind = ModalScreen::Kind::Import;
  // The stage is set by hand and no file is read; Reading is enough to count as a running
  // operation. Escape and the Close action are both refused in it, and the same Close works once
  // the stage is ChooseFile.
  view.modal->import.stage = import_stage::Reading{"/tmp/export.json"};
  redraw();
  w.focus(w.field("modal-field"));
  w.press("Escape");
  loop.settle();
  EXPECT_TRUE(view.modal.has_value());
  act(PassAction::Modal{ModalAction::Close{}});
  EXPECT_TRUE(view.modal.has_value());
  view.modal->import.stage = import_stage::ChooseFile{};
  act(PassAction::Modal{ModalAction::Close{}});
  EXPECT_FALSE(view.modal.has_value());

  // Removing a passkey the login no longer has saves nothing; the one it has goes.
  vault::Login site = login_named("Site");
  site.passkeys.emplace_back().credential_id = {1};
  auto site_id = open::add_login(view, app.active.store, std::move(site), false);
  ASSERT_TRUE(site_id);
  servers::reload(app, loop.context());
  // The entry is looked up anew and returned as a copy, because a change to the vault may rebuild
  // the list and leave an iterator or reference dangling.
  auto site_entry = [&] {
    return *std::ranges::find_if(view.logins, [&](const auto& e) { return e.id == *site_id; });
  };
  const std::int64_t version = site_entry().version;
  // The unknown id 9 goes first, while the login is still as it was added, so an unchanged version
  // shows that nothing was saved. Id 1 then removes the real passkey.
  for (std::uint8_t id : {9, 1}) {
    view.opened = *site_id;
    // Both targets are set, and the passkey takes precedence: "Delete" removes it from the login
    // and the login itself stays. The answer empties this field even when no passkey matched.
    view.passkey_to_remove = wire::Bytes{id};
    view.login_to_delete = LoginRef{*site_id, false};
    app.login_dialog.emplace("Delete this passkey?", "",
                             std::vector<std::string>{"Cancel", "Delete"}, 0);
    redraw();
    w.click(w.find_text("Delete"));
    loop.settle();
    EXPECT_FALSE(app.login_dialog.has_value());
    EXPECT_FALSE(view.passkey_to_remove.has_value());
    if (id == 9) {
      EXPECT_EQ(site_entry().version, version);
    }
  }
  EXPECT_TRUE(site_entry().login.passkeys.empty());
  EXPECT_TRUE(notices(app).empty());
}

TEST(Update, CloseWithoutSaving) {
  Device device;
  PassApp app = make_app({device.server("s", "S")});
  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  auto& w = loop.window(host.main);
  auto ask = [&] {
    app.close_dialog.emplace("Close without saving?",
                             "The changes to this login are not saved yet.",
                             std::vector<std::string>{"Keep editing", "Close"}, 0);
    loop.context().request_redraw(host.main);
    loop.settle();
  };
  ask();
  w.click(w.find_text("Keep editing"));
  loop.settle();
  EXPECT_FALSE(app.close_dialog.has_value());
  EXPECT_FALSE(app.shell.close_main);
  // Any answer empties the slot, so the question has to be put again. Only "Close" raises
  // `close_main`; "Keep editing" left it false.
  ask();
  w.click(w.find_text("Close"));
  loop.settle();
  EXPECT_FALSE(app.close_dialog.has_value());
  EXPECT_TRUE(app.shell.close_main);
}

// The main window as the hub will run it: the main view and this update.
class MainWindow final : public ui::App {
 public:
  explicit MainWindow(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;
  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
    app.shell.window = main;
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
};

TEST(Update, WithTheWorkerGoneTryAgainSaysSo) {
  Device device;
  PassApp app = make_app({device.server("s", "S")});
  MainWindow host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  // Dropping both ends of the worker's channels after the start leaves the app as if the worker
  // had ended. The Failed state makes the view offer "Try again", and its text "x" differs from
  // the expected one, so the check proves it was replaced.
  app.active.commands.reset();
  app.active.events.reset();
  app.active.sync = SyncStatus::Failed{"x"};
  loop.context().request_redraw(host.main);
  loop.settle();
  auto& w = loop.window(host.main);
  w.click(w.find_text("Try again"));
  loop.settle();
  EXPECT_EQ(app.active.sync, SyncStatus(SyncStatus::Failed{"the background worker stopped"}));
}

TEST(Update, AClickOnALockedTabShowsItsFormFocused) {
  Device device;
  std::vector<ServerStart> starts = {device.server("s0", "First"), device.server("s1", "Second")};
  {
    // A stored key item makes the second server's vault count as existing, so its tab shows the
    // unlock form and not the create form. Three arbitrary bytes will do because the test never
    // unlocks it. The inner scope closes the store before the app is made on the same file.
    auto store = sync::LocalStore::open(starts[1].files.db);
    ASSERT_TRUE(store);
    const std::uint8_t body[] = {1, 2, 3};
    ASSERT_TRUE(store->insert(vault::kPrivateNamespace, vault::format::kKeyItemId, body));
  }
  PassApp app = make_app(std::move(starts));
  MainWindow host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  loop.settle();
  auto& w = loop.window(host.main);
  EXPECT_EQ(app.active.index, 0u);
  w.click(w.find(ui::Key("vault-tab", 1)));
  loop.settle();
  EXPECT_EQ(app.active.index, 1u);
  // Switching the active vault is not enough: the password field must also have the focus, so that
  // the user can type right after the click.
  EXPECT_EQ(w.focused().id(), w.field("unlock-password").id());
}

}  // namespace
}  // namespace tovarn::pass
