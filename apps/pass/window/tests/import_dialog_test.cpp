// The import dialog in the main window, on a real vault worker against the test server: a
// hand-written Bitwarden export (tests/data) and KeePass databases made by pykeepass at test
// time (tests/data/make_keepass.py), through every stage the user sees, the file chooser's
// answers, and a worker that is gone.

#include "tovarn/pass/import_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// TOVARN_TEST_DATA is a macro that has to be defined when this file is compiled.
const fs::path kData = fs::path(TOVARN_TEST_DATA);

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the file is complete when the function returns; an existing file is replaced.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ImportTexts, LeftOutKindsInTheirOrderWithTheirPlurals) {
  import::Import read;
  // With no count set there is no text at all, rather than a list of zeros.
  EXPECT_TRUE(import_left_out_texts(read).empty());
  // Counts of 1 stand among larger ones so that singular and plural forms both appear. The
  // expected list also fixes the order: trash comes before passkeys, and the recycle bin before
  // attachments.
  read.secure_notes = 1;
  read.cards = 2;
  read.identities = 3;
  read.ssh_keys = 1;
  read.unknown_kind = 2;
  read.in_trash = 5;
  read.passkeys_left_out = 2;
  read.in_recycle_bin = 4;
  read.attachments = 7;
  EXPECT_EQ(
      import_left_out_texts(read),
      (std::vector<std::string>{"1 secure note", "2 cards", "3 identities", "1 SSH key",
                                "2 items of an unknown kind", "5 items in the trash", "2 passkeys",
                                "4 entries in the recycle bin", "7 attachments"}));
  // A count of 1 is singular for the irregular nouns too.
  for (std::string_view noun :
       {"identity", "item of an unknown kind", "item in the trash", "entry in the recycle bin"})
    EXPECT_EQ(import_kind_text(1, noun), "1 " + std::string(noun));
}

TEST(ImportTexts, KeePassSignature) {
  TempDir temp;
  struct Case {
    std::string name;
    std::string bytes;
    bool keepass;
  };
  // The four signature bytes alone are enough and three are not. "swapped" holds the same four
  // bytes in reverse order, so the order counts as well.
  const Case cases[] = {
      {"kdbx", std::string("\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5", 8), true},
      {"exact", std::string("\x03\xD9\xA2\x9A", 4), true},
      {"short", std::string("\x03\xD9\xA2", 3), false},
      {"empty", "", false},
      {"swapped", std::string("\x9A\xA2\xD9\x03", 4), false},
      {"json", "{\"items\": []}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(temp / c.name, c.bytes);
    // A short or empty file is an answer of false, not an error. Only a path that cannot be read
    // as a file gives an error, as the two cases after the loop show.
    auto got = import::is_keepass(temp / c.name);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.keepass);
  }
  auto missing = import::is_keepass(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder = import::is_keepass(temp.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

// The main window as the hub runs it: the main view and the update.
class MainWindow final : public ui::App {
 public:
  explicit MainWindow(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;
  void start(ui::Context& ctx) override {
    // The workers are started before the window opens. The id is then kept twice: main for the
    // tests and shell.window for the app.
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
    app.shell.window = main;
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    // pass_update returns whether something changed that the window has to show.
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  // Runs the same update with no events, so that what the worker sent is taken in without any
  // input. The result is dropped here, and nothing happens once the window's state is gone.
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
};

// Runs the loop until done() holds and returns false when the limit passes first. The limit is
// measured on the real clock, because the vault worker and the server take real time.
template <class F>
bool run_until(ui::testing::HeadlessLoop& loop, F done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Work already waiting is handled first, so a condition that needs no waiting is met at once.
  loop.settle();
  // done() is checked before the time, so a condition met during the last wait still counts even
  // if that wait ran past the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    (void)loop.wait(200ms);
    loop.settle();
  }
  return true;
}

// ann's device on the test server with her vault created and unlocked, and the import files in
// a folder of their own.
class Import : public ::testing::Test {
 protected:
  // Sets up a device the server knows, creates the vault through the window's own form and then
  // makes the import files. A failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    client::ServerDirs dirs = profile.server("s");
    ASSERT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    ASSERT_TRUE(key);
    // The device's key is allowed on the server before any worker starts, so the first connection
    // is already accepted as ann/one.
    ASSERT_TRUE(server.admin({"allow", proto::to_string(key->public_key), "ann/one"}));
    ASSERT_TRUE(dirs.set_address(server.address()));
    auto made = pass_app_new({{"s", "Test", dirs, PassFiles::locate(dirs.data, temp / "data")}},
                             {8192, 1, 1}, std::string("no clipboard here"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
    host.emplace(*app);
    loop.emplace(*host);
    loop->start();
    // The create form can be filled in only after the worker has reported that the server holds no
    // vault.
    ASSERT_TRUE(run_until(*loop, [&] { return app->active.state.is<VaultState::NoVault>(); }));
    w().type(w().field("create-password"), "correct horse battery");
    w().type(w().field("create-repeat"), "correct horse battery");
    w().click(w().find_text("Create vault"));
    ASSERT_TRUE(run_until(*loop, [&] { return app->active.unlocked(); }));

    files = temp / "files";
    fs::create_directories(files);
    fs::copy_file(kData / "bitwarden_export.json", files / "export.json");
    // The script writes the KeePass databases and the key file into the folder it is given; any
    // exit status but 0 stops the setup.
    const std::string make =
        "/usr/bin/python3 '" + (kData / "make_keepass.py").string() + "' '" + files.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }

  // Looked up anew on each call, so host and loop must have been set up.
  ui::testing::WindowDriver& w() { return loop->window(host->main); }
  UnlockedView& view() { return *app->active.view(); }
  // Returns nullptr when the vault is locked, when no modal is open and when the modal is of
  // another kind. Tests use it both to reach the dialog and to ask whether it is open.
  ImportDialog* dialog() {
    UnlockedView* v = app->active.view();
    if (!v || !v->modal || v->modal->kind != ModalScreen::Kind::Import) return nullptr;
    return &v->modal->import;
  }
  template <class S>
  S* stage() {
    // The pointer leads into the dialog's stage variant, so it is good only until the stage
    // changes. Ask again after each step that can move the dialog on.
    ImportDialog* d = dialog();
    return d ? std::get_if<S>(&d->stage) : nullptr;
  }
  // Runs the open action directly instead of clicking for it. That happens outside the window's
  // update, so the redraw has to be asked for here. The vault must be unlocked.
  void open() {
    app::run_import(*app, loop->context(), w().state(), ImportAction::Open{});
    loop->context().request_redraw(host->main);
    loop->settle();
  }
  // Puts a path into the path field and clicks Next.
  void choose(const fs::path& path) {
    // Replaces the whole text of the field, so a path left from an earlier try does not matter.
    w().state().set_text(w().field("import-path").id(), path.string());
    w().click(w().find_text("Next"));
    loop->settle();
  }
  bool shows(std::string_view text) { return static_cast<bool>(w().try_find_text(text)); }
  // False while the dialog reads and also when it is closed, so waiting for idle() on a closed
  // dialog runs to the limit.
  bool idle() {
    ImportDialog* d = dialog();
    return d && !d->reading();
  }

  // Destruction runs from the bottom up: the loop, then the host, which holds a reference to the
  // app, then the app itself. The folders and the server outlast them all.
  TestServer server;
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  fs::path files;
  std::optional<PassApp> app;
  std::optional<MainWindow> host;
  std::optional<ui::testing::HeadlessLoop> loop;
};

TEST_F(Import, BitwardenExportPreviewImportAndAgain) {
  open();
  ASSERT_TRUE(stage<import_stage::ChooseFile>());
  EXPECT_EQ(w().focused().id(), w().field("import-path").id());

  // Enter in the empty field says nothing; Next says what is missing.
  w().press("Enter");
  loop->settle();
  // Enter on an empty field leaves the stage without an error, while the Next button below sets
  // one for the same empty field.
  EXPECT_FALSE(stage<import_stage::ChooseFile>()->error);
  w().click(w().find_text("Next"));
  loop->settle();
  EXPECT_TRUE(shows("Enter or choose the file to import."));
  EXPECT_EQ(w().find_text("Enter or choose the file to import.").color_role(), ui::Role::Error);

  choose(files / "nowhere.json");
  EXPECT_TRUE(
      shows("Could not read " + (files / "nowhere.json").string() + ": No such file or directory"));

  // Typed with spaces around it, submitted with Enter: the spaces are dropped.
  const fs::path path = files / "export.json";
  // Emptied first, as the path that could not be read is still in the field and typing would add
  // to it.
  w().state().set_text(w().field("import-path").id(), "");
  loop->settle();
  w().type(w().field("import-path"), "  " + path.string() + " ");
  w().press("Enter");
  loop->settle();
  ASSERT_TRUE(run_until(*loop, [&] { return stage<import_stage::Preview>() != nullptr; }));
  // The stage holds the path without the typed spaces; the warning after the import is built from
  // the same path.
  EXPECT_EQ(stage<import_stage::Preview>()->path, path);
  for (std::string_view line :
       {"3 logins to import.", "1 login comes with a one-time code key.",
        "Left out: 1 secure note, 1 card.",
        "Logins that are in the vault already (same title, username and first website) are left "
        "out."})
    EXPECT_TRUE(shows(line)) << line;

  w().click(w().find_text("Import 3 logins"));
  loop->settle();
  // Reading the file needed run_until, but the import itself is done once the loop has settled.
  ASSERT_TRUE(stage<import_stage::Done>());
  EXPECT_TRUE(shows("Imported 3 logins."));
  const std::string warning =
      "The export holds your passwords unencrypted. Delete it now: " + path.string();
  ASSERT_TRUE(shows(warning));
  EXPECT_EQ(w().find_text(warning).color_role(), ui::Role::Warning);
  EXPECT_EQ(view().logins.size(), 3u);

  w().click(w().find_text("Close"));
  loop->settle();
  EXPECT_FALSE(dialog());

  // Again: every login is in the vault already.
  open();
  choose(path);
  // The preview offers 3 logins again, because duplicates are only sorted out by the import. The
  // result is 0 imported and 3 left out, and the vault stays at 3 logins.
  ASSERT_TRUE(run_until(*loop, [&] { return stage<import_stage::Preview>() != nullptr; }));
  w().click(w().find_text("Import 3 logins"));
  loop->settle();
  EXPECT_TRUE(shows("Imported 0 logins; 3 duplicates left out."));
  EXPECT_EQ(view().logins.size(), 3u);
}

TEST_F(Import, ShortAndBrokenFilesGoTheExportWay) {
  open();
  // While the worker reads, only the hint shows.
  dialog()->stage = import_stage::Reading{files / "export.json"};
  // The stage was changed from outside the window's update, so nothing else would make the window
  // show it.
  loop->context().request_redraw(host->main);
  loop->settle();
  EXPECT_TRUE(shows("Reading the export..."));
  EXPECT_FALSE(w().try_find_text("Cancel"));
  EXPECT_FALSE(w().try_find_text("Next"));
  dialog()->stage = import_stage::ChooseFile{};
  loop->context().request_redraw(host->main);
  loop->settle();

  // Three bytes cannot be a KeePass database: the worker reads them as an export.
  write_file(files / "three", std::string("\x03\xD9\xA2", 3));
  choose(files / "three");
  // Checked before any waiting: the choice between the KeePass stage and the export reader is made
  // at once from the file's first bytes, and three are one too few.
  EXPECT_FALSE(stage<import_stage::KeePass>());
  ASSERT_TRUE(run_until(*loop, [&] { return idle(); }));
  // A failed read brings the dialog back to the file stage with the error in it, so the user can
  // try another file right away.
  const auto* back = stage<import_stage::ChooseFile>();
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->error);
  // Only the beginning is compared, because what follows depends on the details of the parse
  // error.
  EXPECT_TRUE(back->error->starts_with("Not a JSON file: ")) << *back->error;
  EXPECT_TRUE(shows(*back->error));

  // An export without logins previews a count of 0 and cannot be imported.
  write_file(files / "empty.json", R"({"encrypted": false, "items": []})");
  choose(files / "empty.json");
  ASSERT_TRUE(run_until(*loop, [&] { return stage<import_stage::Preview>() != nullptr; }));
  EXPECT_TRUE(shows("0 logins to import."));
  // The button is still there with its count of 0, but disabled.
  EXPECT_FALSE(w().find_text("Import 0 logins").enabled());
}

TEST_F(Import, KeePassPasswordsAndKeyFiles) {
  open();
  const fs::path db = files / "password.kdbx";
  choose(db);
  ASSERT_TRUE(stage<import_stage::KeePass>());
  EXPECT_TRUE(
      shows(db.string() + " is a KeePass database. Open it with its password, key file, or both."));
  EXPECT_EQ(w().focused().id(), w().field("import-password").id());

  // Neither password nor key file.
  w().click(w().find_text("Read the database"));
  loop->settle();
  EXPECT_TRUE(shows("Enter the database's password or key file."));

  // While the worker reads: everything disabled but "Choose file...", which does nothing, and
  // Enter in the password field sends nothing more.
  stage<import_stage::KeePass>()->busy = true;
  // busy was set by hand, so no read is really running and the state holds still for the checks
  // below.
  loop->context().request_redraw(host->main);
  loop->settle();
  EXPECT_FALSE(w().find_text("Reading...").enabled());
  EXPECT_FALSE(w().find_text("Cancel").enabled());
  EXPECT_FALSE(w().field("import-password").enabled());
  EXPECT_FALSE(w().field("import-keyfile").enabled());
  EXPECT_TRUE(w().find_text("Choose file...").enabled());
  w().click(w().find_text("Choose file..."));
  loop->settle();
  // The button is enabled but must neither open a chooser nor leave a request for one behind.
  EXPECT_TRUE(app->choosers.empty());
  EXPECT_FALSE(app->chooser_request);
  w().press("Escape");
  loop->settle();
  // Escape must not close the dialog during a read.
  EXPECT_TRUE(dialog());
  // Taken back by hand, since no worker answer will come to clear it.
  stage<import_stage::KeePass>()->busy = false;
  loop->context().request_redraw(host->main);
  loop->settle();

  // A wrong password: the reader's error, the field empty and focused again.
  w().type(w().field("import-password"), "wrong pass");
  w().press("Enter");
  // Waits for the error as well as for idle(), since idle() alone would already hold if the read
  // had not begun.
  ASSERT_TRUE(run_until(*loop, [&] {
    return idle() && stage<import_stage::KeePass>() && stage<import_stage::KeePass>()->error;
  }));
  loop->context().request_redraw(host->main);
  loop->settle();
  const auto* wrong = stage<import_stage::KeePass>();
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->error, "The password or key file does not open this database");
  EXPECT_TRUE(shows("The password or key file does not open this database"));
  EXPECT_EQ(w().focused().id(), w().field("import-password").id());
  // The field may have no secret at all or an empty one; both mean that the wrong password is
  // gone.
  const base::SecretString* left = w().state().secret_text(w().field("import-password").id());
  EXPECT_TRUE(!left || left->view().empty());

  // The right one, typed exactly (spaces are part of a password).
  w().type(w().field("import-password"), "db pass");
  w().click(w().find_text("Read the database"));
  ASSERT_TRUE(run_until(*loop, [&] { return stage<import_stage::Preview>() != nullptr; }));
  EXPECT_TRUE(shows("2 logins to import."));
  // Cancelling at the preview adds nothing to the vault. The count of 2 at the end of this test
  // comes from the second database alone.
  w().click(w().find_text("Cancel"));
  loop->settle();
  EXPECT_FALSE(dialog());

  // A key file alone reaches the preview; its import ends without the warning.
  open();
  choose(files / "keyfile.kdbx");
  ASSERT_TRUE(stage<import_stage::KeePass>());
  // Spaces around the key file's path are dropped, unlike spaces in the password.
  w().type(w().field("import-keyfile"), " " + (files / "db.key").string() + " ");
  w().click(w().find_text("Read the database"));
  // Waits for idle() rather than for the preview, so a read that fails ends the wait at once and
  // the next line reports it.
  ASSERT_TRUE(run_until(*loop, [&] { return idle(); }));
  ASSERT_TRUE(stage<import_stage::Preview>());
  EXPECT_TRUE(stage<import_stage::Preview>()->from_keepass);
  w().click(w().find_text("Import 2 logins"));
  loop->settle();
  ASSERT_TRUE(stage<import_stage::Done>());
  EXPECT_TRUE(shows("Imported 2 logins."));
  EXPECT_FALSE(shows("The export holds your passwords unencrypted. Delete it now: " +
                     (files / "keyfile.kdbx").string()));
  EXPECT_EQ(view().logins.size(), 2u);
}

TEST_F(Import, FileChoosersFillTheFields) {
  open();
  // The chooser for the file to import: its path goes into the field and Next runs.
  w().click(w().find_text("Choose file..."));
  loop->settle();
  // The click only leaves a request in the app. Nothing here takes it, so the test clears it and
  // plays the desktop's part itself.
  EXPECT_EQ(app->chooser_request, ImportFile::Database);  // for the router, with no desktop here
  app->chooser_request.reset();
  // The entry pairs an id with a field. The answer below carries the same 7, and that is how its
  // path finds the import field.
  app->choosers.push_back({7, ImportFile::Database});
  app::file_chosen(*app, loop->context(), 7,
                   std::vector<std::string>{(files / "both.kdbx").string()});
  loop->settle();
  // Reaching this stage shows that the answer did more than fill the field: it also ran Next, and
  // the file was recognised as a KeePass database.
  ASSERT_TRUE(stage<import_stage::KeePass>());
  EXPECT_FALSE(w().try_find("import-path"));  // gone with its stage

  // The key file's chooser fills its field; a cancelled one changes nothing.
  app->choosers.push_back({8, ImportFile::KeyFile});
  app::file_chosen(*app, loop->context(), 8, std::vector<std::string>{(files / "db.key").string()});
  loop->settle();
  EXPECT_EQ(w().field("import-keyfile").text(), (files / "db.key").string());
  app->choosers.push_back({9, ImportFile::KeyFile});
  // An empty optional means the chooser was cancelled, so the path set by the answer to chooser 8
  // must remain.
  app::file_chosen(*app, loop->context(), 9, std::nullopt);
  loop->settle();
  EXPECT_EQ(w().field("import-keyfile").text(), (files / "db.key").string());

  // Both: password and key file.
  w().type(w().field("import-password"), "db pass");
  w().click(w().find_text("Read the database"));
  ASSERT_TRUE(run_until(*loop, [&] { return idle(); }));
  EXPECT_TRUE(stage<import_stage::Preview>());
}

TEST_F(Import, WithTheWorkerGone) {
  // Without the command channel each send fails at once, so the steps below need only settle() and
  // no waiting for a worker.
  app->active.commands.reset();
  open();
  choose(files / "export.json");
  // The dialog stays at the file stage with the error instead of waiting in the reading stage for
  // an answer that cannot come.
  ASSERT_TRUE(stage<import_stage::ChooseFile>());
  EXPECT_TRUE(shows("The background worker stopped; restart tovarn pass."));
  w().click(w().find_text("Cancel"));
  loop->settle();
  EXPECT_FALSE(dialog());

  open();
  choose(files / "password.kdbx");
  // Recognising a KeePass database takes no worker, so this stage is reached even now; only
  // reading the database fails.
  ASSERT_TRUE(stage<import_stage::KeePass>());
  w().type(w().field("import-password"), "db pass");
  w().click(w().find_text("Read the database"));
  loop->settle();
  const auto* s = stage<import_stage::KeePass>();
  ASSERT_TRUE(s);
  // busy has to be off again after the failed send. While it is set, Cancel is disabled and Escape
  // does nothing, so the dialog could not be closed any more.
  EXPECT_FALSE(s->busy);
  EXPECT_TRUE(shows("The background worker stopped; restart tovarn pass."));
  EXPECT_TRUE(w().find_text("Read the database").enabled());
}

}  // namespace
}  // namespace tovarn::pass
