/*
 * Routes the builds, events and lifecycle calls of the hub's windows to the code for each window's
 * kind, which is found by comparing window ids. All of it works on one HubApp, which holds the
 * window records, the server slots, the clip stores and the notes records. Clicks in the home
 * window come back as actions and pass through app_event, which locks vaults, raises windows, adds
 * servers or starts the notes program. A server is added as a set of matching parts under one
 * vault index, and a failure on the way leaves no vault without its slot.
 */
#include "tovarn/hub/hub.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/hub/home.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/sync/store.hpp"

namespace tovarn::hub {

namespace {

void log_line(std::string_view text) {
  std::fputs(fmt::format("tovarn-hub: {}\n", text).c_str(), stderr);
}

constexpr std::string_view kNoVaultYet = "There is no vault on this device yet: open tovarn pass.";

// Without a home window the optional is empty and equals no id.
bool is_home(const HubApp& hub, ui::WindowId id) {
  return hub.home_window == id;
}

void redraw_home(HubApp& hub, ui::Context& ctx) {
  if (hub.home_window) ctx.request_redraw(*hub.home_window);
}

void show_home_notice(HubApp& hub, ui::BannerKind kind, std::string text) {
  hub.home.notice = HomeNotice{.kind = kind, .text = std::move(text)};
}

// The slot whose Server page the home window shows: the shown server's, else the first.
ServerSlot& shown_slot(HubApp& hub) {
  if (hub.home.shown_server)
    if (ServerSlot* slot = host::slot_of(hub, *hub.home.shown_server)) return *slot;
  return hub.slots.front();
}

// Applies the actions before it looks up the slot, because an action may add a server, which
// extends the slots and changes the shown one. A reference taken earlier could be stale.
void home_update(HubApp& hub, ui::WindowContext& w, std::span<const ui::Event> events) {
  HomeUpdate home = HomeWindow::update(hub, w, events);
  for (const HomeAction& action : home.actions) host::app_event(hub, w.loop, action);
  // Vault states can change without an event in this window, for example when an unlock ends, so
  // they are checked too.
  if (home.changed || host::vault_states_changed(hub)) w.redraw();
  ServerSlot& slot = shown_slot(hub);
  slot.page.update_window(w, events);
  // The page can only ask for the wipe, since the vaults are not within its reach. The flag is
  // cleared first, so one request leads to one wipe.
  if (slot.page.forget_requested) {
    slot.page.forget_requested = false;
    host::forget_server_data(hub, w.loop, slot.vault_index);
  }
}

// Needs an open quick note; hub_view calls it after window_kind has found one. A missing state is
// treated like a missing vault: the note shows as locked, with a text that says where to create
// one.
void quick_note_view(HubApp& hub, ui::Builder& b) {
  QuickNote& note = *hub.quick_note;
  bool locked = false;
  bool unlocking = false;
  std::optional<std::string> notice;
  const auto state = host::vault_state_of(hub, note.target);
  if (!state || state->is<pass::SummaryState::NoVaultYet>()) {
    locked = true;
    notice = std::string(kNoVaultYet);
  } else if (const auto* l = state->get_if<pass::SummaryState::Locked>()) {
    locked = true;
    unlocking = l->busy;
    notice = l->error;
  }
  quick_note::view(note, b, locked, unlocking, notice);
}

// Drops the picker's record and the pictures held for it but closes no window. window_closed calls
// it when the window is already gone, close_picker just before it closes the window itself.
void drop_picker(HubApp& hub) {
  hub.picker.reset();
  hub.clips.thumbnails.clear();
  hub.clips.previews.clear();
}

// The setting comes first: apply_recording_switch is not given the new value, so it has to find it
// in the settings.
void set_clips(HubApp& hub, ui::Context& ctx, bool on) {
  hub.pass.shell.device.settings.clips = on;
  host::save_settings(hub);
  history::apply_recording_switch(hub.clips, hub, ctx);
}

}  // namespace

void hub_view(HubApp& hub, ui::WindowContext& w, ui::Builder& b) {
  switch (host::window_kind(hub, w.window)) {
    case host::WindowKind::Picker:
      clips::view(*hub.picker, b, clips::picker_model(hub, w.loop.now(), proto::unix_time_ms()));
      break;
    case host::WindowKind::QuickNote:
      quick_note_view(hub, b);
      break;
    case host::WindowKind::Home:
      HomeWindow::view(hub, b);
      break;
    case host::WindowKind::Vault:
      pass::pass_main_view(hub.pass, w.window, b);
      break;
  }
}

// The hub's own windows end with a desktop sync after the switch. The vault window returns before
// it.
void hub_update(HubApp& hub, ui::WindowContext& w, std::span<const ui::Event> events) {
  switch (host::window_kind(hub, w.window)) {
    case host::WindowKind::Picker: {
      const bool close = history::clip_action(hub, w, events);
      (void)history::expire_secret_clips(hub.clips, hub, w.loop);
      // Once closed, the picker's record is gone, so the picture refresh below must be skipped.
      // The break still leads to the desktop sync.
      if (close) {
        host::close_picker(hub, w.loop);
        break;
      }
      // The refresh stands first so that it runs in every pass that gets here; after the "or" it
      // would be skipped whenever there are events.
      if (clips::refresh_pictures(hub, w.loop) || !events.empty()) w.redraw();
      break;
    }
    case host::WindowKind::QuickNote:
      if (host::quick_note_update(hub, w, events)) {
        // The update may have dropped the note already. The id is copied before the reset, as it
        // lives in the record that the reset destroys.
        if (hub.quick_note) {
          const ui::WindowId id = hub.quick_note->window;
          hub.quick_note.reset();
          w.loop.close_window(id);
        }
      } else {
        host::quick_note_tick(hub, w.loop);
      }
      if (!events.empty()) w.redraw();
      break;
    case host::WindowKind::Home:
      home_update(hub, w, events);
      break;
    case host::WindowKind::Vault:
      pass::pass_router(hub.pass, w, events);
      return;
  }
  pass::background::sync_desktop(hub.pass, w.loop);
}

namespace host {

// Vault is the fallback for any id the hub does not know as its own, including one whose record
// has already been reset.
WindowKind window_kind(const HubApp& hub, ui::WindowId id) {
  if (is_home(hub, id)) return WindowKind::Home;
  if (hub.picker && hub.picker->window == id) return WindowKind::Picker;
  if (hub.quick_note && hub.quick_note->window == id) return WindowKind::QuickNote;
  return WindowKind::Vault;
}

void window_opened(HubApp& hub, ui::WindowContext& w) {
  switch (window_kind(hub, w.window)) {
    case WindowKind::Home:
      // The icons are dropped when the window closes, so each opening loads them again.
      load_app_icons(hub);
      for (ServerSlot& slot : hub.slots) slot.page.start_pending_worker(w.loop.waker());
      w.redraw();
      break;
    case WindowKind::QuickNote:
    case WindowKind::Picker:
      break;
    case WindowKind::Vault:
      pass::app::window_opened(hub.pass, w);
      break;
  }
}

void window_shown(HubApp& hub, ui::WindowContext& w) {
  switch (window_kind(hub, w.window)) {
    case WindowKind::Home:
      for (ServerSlot& slot : hub.slots) slot.page.start_pending_worker(w.loop.waker());
      break;
    case WindowKind::QuickNote:
    case WindowKind::Picker:
      break;
    case WindowKind::Vault:
      pass::app::window_shown(hub.pass, w);
      break;
  }
}

// The hub's own windows answer false here; the answer for a vault window is left to its own
// handler.
bool close_requested(HubApp& hub, ui::WindowContext& w) {
  if (window_kind(hub, w.window) != WindowKind::Vault) return false;
  return pass::app::close_requested(hub.pass, w);
}

void window_closed(HubApp& hub, ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry) {
  switch (window_kind(hub, id)) {
    case WindowKind::Home:
      hub.home_window.reset();
      for (ServerSlot& slot : hub.slots) {
        // A fresh field: the ids of the closed window's are gone with it.
        slot.password = ui::PasswordField("Master password");
        // With no recorded state, the next build sees each vault as changed, so a locked one asks
        // for the focus when the window opens again.
        slot.shown_state.reset();
      }
      hub.home.app_icons = {};
      break;
    case WindowKind::QuickNote:
      hub.quick_note.reset();
      break;
    case WindowKind::Picker:
      drop_picker(hub);
      break;
    case WindowKind::Vault:
      pass::app::window_closed(hub.pass, ctx, id, geometry);
      break;
  }
}

void close_picker(HubApp& hub, ui::Context& ctx) {
  if (!hub.picker) return;
  // Copied out first, because drop_picker destroys the record that holds it.
  const ui::WindowId id = hub.picker->window;
  drop_picker(hub);
  ctx.close_window(id);
}

void app_event(HubApp& hub, ui::Context& ctx, const HomeAction& action) {
  switch (action.kind) {
    case HomeActionKind::Lock:
      pass::servers::lock_server(hub.pass, ctx, action.server);
      // The next build of the Home page then puts the cursor in a password field, ready to unlock
      // again.
      hub.home.focus_password = true;
      history::expire_secret_clips(hub.clips, hub, ctx);
      return;
    case HomeActionKind::ShowVault:
      // Selected before the window is raised, so it comes up on this server's vault.
      pass::servers::select(hub.pass, action.server);
      pass::background::raise_window(hub.pass, ctx);
      return;
    case HomeActionKind::OpenPass:
      pass::background::raise_window(hub.pass, ctx);
      return;
    case HomeActionKind::OpenNotes:
      start_notes(hub.notes_program, ctx, hub.pass.desktop);
      return;
    case HomeActionKind::AddServer:
      add_server(hub, ctx);
      return;
    case HomeActionKind::SetClips:
      set_clips(hub, ctx, action.on);
      return;
    // Kinds without a case are ignored here, so a new one has no effect until it gets its own.
    default:
      return;
  }
}

// Yields the clipboard or a text that says why there is none. A missing clipboard therefore does
// not stop a server from being added; the page receives the text instead.
ClipboardSlot clipboard_slot(HubApp& hub) {
  if (!hub.pass.desktop) return std::string(history::kClipboardNotOpen);
  auto board = hub.pass.desktop->clipboard();
  if (!board) return base::error_chain(board.error());
  return *board;
}

base::Result<ServerPage, std::string> make_page(const client::ServerDirs& dirs,
                                                ClipboardSlot clipboard) {
  auto page = ServerPage::create(dirs.config, dirs.config, std::move(clipboard));
  if (!page) return std::unexpected(base::error_chain(page.error()));
  return std::move(*page);
}

// Creates the directories, the vault, the page, the clip store, the notes record and the slot, in
// that order. Each step that can fail ends through fail, which leaves a notice on the Server page.
// page_for makes the page, so a caller can supply another way to build it.
void add_server(HubApp& hub, ui::Context& ctx, const MakePage& page_for) {
  auto fail = [&](const std::string& why) {
    show_home_notice(hub, ui::BannerKind::Error, fmt::format("Could not add a server: {}", why));
    redraw_home(hub, ctx);
  };
  auto dirs = hub.profile.new_server();
  if (!dirs) return fail(base::error_chain(dirs.error()));
  pass::PassFiles files = pass::PassFiles::locate(dirs->data, hub.profile.data);
  if (auto made = dirs->create_config_dir(); !made) return fail(base::error_chain(made.error()));
  auto name = dirs->display_name();
  if (!name) return fail(base::error_chain(name.error()));
  auto index = pass::servers::add_server(hub.pass, ctx, {dirs->name, *name, *dirs, files});
  if (!index) return fail(base::error_chain(index.error()));

  // The last step that is checked for failure. Everything below appends to the hub's lists, so an
  // early return there would leave them out of step.
  auto page = page_for(*dirs, clipboard_slot(hub));
  if (!page) {
    // Every vault of the vault window has its slot, clip store and notes record: the vault
    // goes again, with its worker.
    pass::servers::remove(hub.pass, *index);
    pass::background::sync_desktop(hub.pass, ctx);
    return fail(page.error());
  }
  page->start_worker(ctx.waker());

  history::ClipStore& store = hub.clips.stores.emplace_back(*dirs, *index);
  store.start_sync(ctx.waker());
  NotesStore& notes = hub.notes.emplace_back(worker::notes_db_path(*index, *dirs));
  // The callback holds its own copy of the waker, since it is called after this function has
  // returned and ctx may be gone.
  worker::start_inbox_worker(notes, [waker = ctx.waker()] { return waker.wake(); });

  // The directories and the page are moved here, at the end, because the clip store and the notes
  // path above still read the directories.
  hub.add_server_slot(ServerSlot(*index, std::move(*dirs), std::move(*page)));
  hub.home.shown_server = *index;
  hub.home.notice.reset();
  redraw_home(hub, ctx);
}

// Locks the vault before its files are touched, then wipes the stores and last removes the key
// file. The first failure stops the work, so the key file stays if a store could not be wiped. The
// page is told the outcome either way; an empty failure means success.
void forget_server_data(HubApp& hub, ui::Context& ctx, std::uint64_t vault_index) {
  pass::servers::lock_server(hub.pass, ctx, vault_index);
  ServerSlot* slot = slot_of(hub, vault_index);
  if (!slot) return;
  std::optional<std::string> failure;
  for (const std::filesystem::path& path : store_paths(slot->dirs.data)) {
    auto store = sync::LocalStore::open(path);
    // Joins a failed open and a failed wipe into one result, so the check below handles both.
    auto wiped = store ? store->wipe() : std::unexpected(std::move(store).error());
    if (!wiped) {
      failure = fmt::format("{}: {}", path.string(), base::error_chain(wiped.error()));
      break;
    }
  }
  if (!failure) {
    const std::filesystem::path keys = slot->dirs.data / "shared.keys";
    std::error_code error;
    // remove returns false without an error when the file does not exist, and that counts as done.
    // A failure needs both false and an error other than "no such file".
    if (!std::filesystem::remove(keys, error) && error &&
        error != std::errc::no_such_file_or_directory)
      failure = fmt::format("{}: {}", keys.string(), error.message());
  }
  slot->page.report_wipe(ctx, failure);
  redraw_home(hub, ctx);
  pass::background::sync_desktop(hub.pass, ctx);
}

// Starts the program without arguments and does not wait for it to end. It forks twice, so the
// program is not the hub's child and leaves no zombie here. Returns nothing once the exec has
// succeeded, else the path with the system's error text.
std::optional<std::string> spawn_detached(const std::filesystem::path& program) {
  auto failed = [&](int error) {
    return fmt::format("{}: {}", program.string(), std::generic_category().message(error));
  };
  // The grandchild writes errno here when exec fails; a successful exec closes it empty.
  int report[2];
  // Both ends close on exec, which is what lets the parent's read end when the program has
  // started.
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  // Prepared before the fork, because allocating memory is not allowed in the child of a process
  // with several threads.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  const pid_t child = ::fork();
  if (child < 0) {
    // Saved at once, as the close calls may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failed(error);
  }
  if (child == 0) {
    // Only async-signal-safe calls from here: the hub has other threads.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The signal mask and ignored signals survive an exec, so the program would inherit the
      // hub's. The mask is emptied and SIGPIPE goes back to its default.
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      ::execv(path.c_str(), argv);
    }
    // The fork or the exec failed.
    if (grandchild > 0) ::_exit(0);
    // Two processes can get here: the middle one if the second fork failed, or the grandchild if
    // execv returned, which it does only on failure.
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // The middle process ends at once; its child is the init process's (or a subreaper's) to reap.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The parent has closed its own write end above, or this read would wait forever after a
  // successful exec. For a program that does not exist, the grandchild writes ENOENT, the read
  // returns the size of an int, and the caller gets "No such file or directory" after the path.
  // After a successful exec the read returns 0.
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return failed(error);
  return std::nullopt;
}

void start_notes(const std::filesystem::path& program, ui::Context& ctx,
                 ui::desktop::Services* desktop) {
  (void)ctx;
  // Success means that the program was started, not that it keeps running. A failure goes to the
  // log first, so it is on record even without desktop services or when the notification fails.
  const std::optional<std::string> failure = spawn_detached(program);
  if (!failure) return;
  log_line(fmt::format("could not start tovarn notes: {}", *failure));
  if (!desktop) return;
  auto shown =
      desktop->notifications().show({.title = "Could not start tovarn notes", .body = *failure});
  if (!shown)
    log_line(
        fmt::format("could not say so in a notification: {}", base::error_chain(shown.error())));
}

void raise_home(HubApp& hub, ui::Context& ctx, std::string_view token) {
  // The recorded id may belong to a window that no longer exists, so it is checked before use. If
  // raising fails, that is logged and no second window is opened.
  if (hub.home_window && ctx.window_exists(*hub.home_window)) {
    if (auto raised = ctx.raise_window(*hub.home_window, token); !raised)
      log_line(fmt::format("could not bring the window to the front: {}",
                           base::error_chain(raised.error())));
    return;
  }
  hub.home_window = ctx.open_window({.title = std::string(kHomeTitle),
                                     .width = kHomeWidth,
                                     .height = kHomeHeight,
                                     .icon = hub.icon});
  hub.home.focus_password = true;
}

}  // namespace host
}  // namespace tovarn::hub
