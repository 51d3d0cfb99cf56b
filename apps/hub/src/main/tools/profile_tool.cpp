// What the real-program tests of tovarn-hub cannot do through the programs themselves: make an
// account's vault with fast key stretching, and send a padlocked note as another user would.
//
//   profile_tool vault CONFIG DATA FOLDER PASSWORD    the vault of that server folder
//   profile_tool send-note CONFIG DATA TO TEXT        the profile's one server, to TO's Inbox

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"

namespace {

using namespace tovarn;
using namespace std::chrono_literals;

// Returns 1 so that a caller can report and leave in one return statement. The precision is passed
// because a string_view need not end in a null byte.
int fail(std::string_view what) {
  std::fprintf(stderr, "profile_tool: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

// Sends the worker one Create and turns the result of the first Opened event into the exit code, 0
// or 1.
int make_vault(const client::Profile& profile, const std::string& folder,
               const std::string& password) {
  const client::ServerDirs dirs = profile.server(folder);
  auto [commands, command_end] = base::channel<pass::VaultCommand>();
  auto [event_end, events] = base::channel<pass::VaultEvent>();
  // The worker on a thread of this program's, so that it has ended before the program does.
  std::thread worker(
      pass::vault_worker::thread_main,
      pass::vault_worker::StartData{dirs,
                                    pass::PassFiles::locate(dirs.data, profile.data),
                                    {8192, 1, 1},
                                    std::move(command_end),
                                    std::move(event_end),
                                    ui::Waker(std::make_shared<ui::detail::LoopShared>())});
  // The waiting sits in a lambda so that its early returns still reach the close and the join
  // below; destroying a std::thread that is still joinable ends the program through
  // std::terminate.
  const int status = [&] {
    if (!commands.send(pass::VaultCommand::Create{base::SecretString(password)}))
      return fail("the vault worker is gone");
    for (;;) {
      // Other kinds of event are passed over, and the 60 seconds start again after each: an
      // unrelated event at 40 seconds allows up to 100 in all.
      auto event = events.recv_for(60s);
      if (!event) return fail("no answer to creating the vault");
      if (const auto* opened = std::get_if<pass::VaultEvent::Opened>(&event->kind))
        return opened->result ? 0 : fail(base::error_chain(opened->result.error()));
    }
  }();
  { const auto closing = std::move(commands); }
  // The block above has already destroyed the command sender. Were it still open, a worker waiting
  // for its next command could keep this join waiting too.
  worker.join();
  return status;
}

int send_note(const client::Profile& profile, const std::string& to, std::string_view text) {
  auto servers = profile.servers();
  if (!servers) return fail(base::error_chain(servers.error()));
  if (servers->size() != 1) return fail("the sender needs exactly one server");
  const client::ServerDirs& dirs = servers->front();
  auto address = dirs.address();
  if (!address) return fail(base::error_chain(address.error()));
  if (!*address) return fail("the sender's server has no address");
  auto connected = dirs.connect(**address);
  if (!connected) return fail(base::error_chain(connected.error()));
  auto& connection = connected->connection;
  auto padlocks = connection.padlocks();
  if (!padlocks) return fail(base::error_chain(padlocks.error()));
  // Points into the padlocks result, which must therefore stay alive until lock_item has used the
  // entry. If a user were listed twice, the last entry would win.
  const proto::PadlockEntry* entry = nullptr;
  for (const auto& p : *padlocks)
    if (p.user == to) entry = &p;
  if (entry == nullptr) return fail("the recipient has no padlock on the server");
  // The same id goes into lock_item and send_to_inbox, so the note is sent under the id it was
  // locked with.
  auto id = proto::ItemId::random();
  if (!id) return fail(id.error().message());
  notes::Note note;
  note.text = base::SecretString(text);
  note.created = note.modified = static_cast<std::uint64_t>(proto::unix_time_ms());
  auto locked = vault::padlock::lock_item(entry->padlock, vault::labels::kSentNoteV2, *id,
                                          notes::note::pad(notes::note::encode_note(note)));
  if (!locked) return fail(base::error_chain(locked.error()));
  // The marker comes first and stays outside the locked bytes, so it can be read without opening
  // the note.
  wire::Bytes body{notes::kLockedMarker};
  body.insert(body.end(), locked->begin(), locked->end());
  if (auto sent = connection.send_to_inbox(to, *id, body); !sent)
    return fail(base::error_chain(sent.error()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program name: vault with its four operands gives argc 6 and five entries here,
  // the count both commands are checked for.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "vault")
    return make_vault(client::Profile(args[1], args[2]), args[3], args[4]);
  if (args.size() == 5 && args[0] == "send-note")
    return send_note(client::Profile(args[1], args[2]), args[3], args[4]);
  return fail("usage: vault CONFIG DATA FOLDER PASSWORD | send-note CONFIG DATA TO TEXT");
}
