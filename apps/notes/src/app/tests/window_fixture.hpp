#pragma once
// The notes window in the headless loop over a real notes.db: the program and its view, the fake
// desktop, the test's own ends of the hub link's and the sync worker's channels, and a second
// connection to notes.db standing for the sync worker and the hub.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/notes_app/hooks.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::notes_app::testing {

namespace fakes = ui::desktop::fakes;

inline HubVault lent(std::string server, std::optional<Keyring> keyring,
                     std::string name = "Server") {
  return HubVault{
      .server = std::move(server), .name = std::move(name), .keyring = std::move(keyring)};
}

// Stands in for the Qt backend's PDF: "%PDF-" and the text, or the failure a text of "no pdf"
// asks for.
inline base::Result<base::SecretBytes, std::string> fake_pdf(std::string_view text) {
  if (text == "no pdf") return std::unexpected(std::string("laying out the page failed"));
  base::SecretBytes out;
  for (char c : "%PDF-" + std::string(text)) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// The window over one server "s", with the hub link's and the sync worker's other ends held here.
struct Window {
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  ServerProfile server{"s", "Server", temp / "config/servers/s", temp / "data/servers/s/notes.db"};
  std::unique_ptr<NotesApp> app;
  fakes::FakeDesktop desktop;
  std::optional<base::Sender<HubEvent>> hub;
  std::optional<base::Receiver<HubCommand>> hub_asked;
  std::optional<base::Sender<WorkerEvent>> worker;
  std::optional<base::Receiver<WorkerCommand>> worker_asked;
  std::optional<NotesProgram> program;
  std::optional<ui::testing::HeadlessLoop> loop;
  std::optional<sync::LocalStore> other;
  Keyring key = keyring_of({1});

  Window() {
    must(client::create_private_dir_all(server.notes_db.parent_path()), "data folder");
    app = must(notes_app_new({server}, temp / "pass.sock", temp / "data/notes.pass"), "state");
    app->set_profile(profile);
    app->desktop = &desktop;
    app->make_pdf = fake_pdf;
    auto [hub_tx, hub_rx] = base::channel<HubEvent>();
    auto [ask_tx, ask_rx] = base::channel<HubCommand>();
    auto [worker_tx, worker_rx] = base::channel<WorkerEvent>();
    auto [cmd_tx, cmd_rx] = base::channel<WorkerCommand>();
    hub.emplace(std::move(hub_tx));
    app->hub_events.emplace(std::move(hub_rx));
    app->hub_commands.emplace(std::move(ask_tx));
    hub_asked.emplace(std::move(ask_rx));
    worker.emplace(std::move(worker_tx));
    app->worker_events.emplace(std::move(worker_rx));
    app->worker_commands.emplace(std::move(cmd_tx));
    worker_asked.emplace(std::move(cmd_rx));
    program.emplace(*app, notes_window_options({}));
    loop.emplace(*program);
    loop->start();
    other.emplace(must(sync::LocalStore::open(server.notes_db), "second connection"));
  }
  ~Window() {
    // The loop and the program go before the state they drive.
    loop.reset();
    program.reset();
  }

  ui::testing::WindowDriver& w() { return loop->window(program->window()); }

  void send(HubEvent e) {
    ASSERT_TRUE(hub->send(std::move(e)));
    loop->waker().wake();
    loop->settle();
  }
  void report(std::vector<WorkerEvent> batch) {
    for (auto& e : batch) ASSERT_TRUE(worker->send(std::move(e)));
    loop->waker().wake();
    loop->settle();
  }
  void unlock() {
    std::vector<HubVault> vaults;
    vaults.push_back(lent("s", key));
    send(HubEvent::Vaults{std::move(vaults)});
    ASSERT_TRUE(app->vault_keyring);
  }
  // How many commands the worker was sent since the last look.
  std::size_t worker_commands() {
    std::size_t n = 0;
    while (worker_asked->try_recv()) ++n;
    return n;
  }
  std::vector<sync::StoredItem> rows() { return must(other->list(kPrivateNamespace), "list"); }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& n : app->notices.items()) out.push_back(n.text);
    return out;
  }
  ItemId put(std::string_view text) {
    const ItemId id = new_id();
    auto body =
        must(note::seal_item(note_of(text, 1, 1), notes::seal_keys::Private{key}, id), "seal");
    must(other->insert(kPrivateNamespace, id, body), "insert");
    return id;
  }
  ui::testing::Widget editor() { return w().field("editor"); }
};

}  // namespace tovarn::notes_app::testing
