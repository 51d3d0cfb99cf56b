// The page's record: building it from the server's files, its worker, collecting and applying the
// worker's replies, and the short texts the hub shows for it.

#include "tovarn/hub/server_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/hub/connection_worker.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub {

namespace {

// A host name file is a line; anything far larger is not one.
constexpr std::size_t kHostnameLimit = 64 * 1024;

// Used for failures the page carries on after: it prints one line to standard error and changes no
// state. The length goes in through "%.*s" because a string_view need not end in a zero byte, and
// printf takes that length as an int.
void complain(std::string_view what, const client::ClientError& error) {
  std::fprintf(stderr, "tovarn-hub: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               base::error_chain(error).c_str());
}

std::string invite_code(const proto::Invite& invite) {
  base::SecretString code;
  invite.fmt(code);
  return std::string(code.view());
}

// The announcement of a connection status and whether it interrupts; none for Connecting.
std::optional<std::pair<std::string, bool>> announcement(const ConnectionReply& reply) {
  using R = std::optional<std::pair<std::string, bool>>;
  // The outer visit picks the kind of reply, the inner one the reason a server was unreachable.
  // The bool is true for a changed key, a disabled user and a failed connection, and false for a
  // connection made and for an unknown device. apply_kept_replies turns it into assertive or
  // polite.
  return std::visit(
      base::Overloaded{
          [](const ConnectionReply::Connecting&) -> R { return std::nullopt; },
          [](const ConnectionReply::Status& s) -> R {
            return std::pair(fmt::format("Connected to {} as \"{}\"", s.address, s.welcome), false);
          },
          [](const ConnectionReply::Unreachable& u) -> R {
            return std::visit(
                base::Overloaded{
                    [&](const ConnectProblem::UnknownDevice&) -> R {
                      return std::pair(fmt::format("{} does not know this device yet", u.address),
                                       false);
                    },
                    [&](const ConnectProblem::KeyMismatch&) -> R {
                      return std::pair(
                          fmt::format("{} presented a different key than the pinned one",
                                      u.address),
                          true);
                    },
                    [&](const ConnectProblem::Disabled&) -> R {
                      return std::pair(fmt::format("Your user on {} is disabled", u.address), true);
                    },
                    [&](const ConnectProblem::Failed& f) -> R {
                      return std::pair(fmt::format("Could not reach {}: {}", u.address, f.text),
                                       true);
                    },
                },
                u.problem.kind);
          },
          [](const ConnectionReply::Done&) -> R { return std::nullopt; },
      },
      reply.kind);
}

}  // namespace

// Suggests a device name from the host name file. White space at the ends is cut and each white
// space character inside becomes a dash, so "my host" followed by a newline gives "my-host", and
// two spaces give two dashes. An unreadable or blank file gives "NAME", so the result is never
// empty.
std::string default_device_name(const std::filesystem::path& hostname_file) {
  auto bytes = base::read_file(hostname_file, kHostnameLimit);
  if (!bytes) return "NAME";
  std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::string_view rest = text::trim(all);
  std::string name;
  while (!rest.empty()) {
    // A character may take several bytes. All c.length of them are appended and then dropped
    // together, so none is split, and the loop ends only because each pass removes at least one
    // byte.
    text::CodePoint c = text::next(rest);
    if (text::is_white_space(c))
      name += '-';
    else
      name.append(rest.substr(0, c.length));
    rest.remove_prefix(c.length);
  }
  return name.empty() ? "NAME" : name;
}

ui::MessageDialog confirm_dialog(std::string title, std::string body,
                                 std::vector<std::string> buttons) {
  // The index of the last button, so 1 for "Cancel" and "Forget". The empty case is handled apart
  // because size() - 1 would wrap round to a huge unsigned number.
  auto last = static_cast<std::uint32_t>(buttons.empty() ? 0 : buttons.size() - 1);
  return ui::MessageDialog(std::move(title), std::move(body), std::move(buttons), last);
}

// Reads everything the page needs from the server's directory and starts nothing: the worker
// begins only with start_worker or start_pending_worker.
base::Result<ServerPage, client::ClientError> ServerPage::create(
    const std::filesystem::path& config_dir, std::filesystem::path worker_dir,
    ClipboardSlot clipboard, const std::filesystem::path& hostname_file) {
  // filename() is the last part of the path, and it is empty for a path that ends in a slash, so
  // config_dir should come without one.
  client::ServerDirs dirs{config_dir.filename().string(), config_dir, {}};
  // All four reads come before the page is made, so a failure in one of them returns its error and
  // no half-filled page exists.
  TOVARN_TRY(key, dirs.device_key());
  TOVARN_TRY(pinned, dirs.pinned_key());
  TOVARN_TRY(address, dirs.address());
  TOVARN_TRY(name, dirs.read_name());

  ServerPage page;
  // The directories can be moved only now, since the reads above still needed them.
  page.dirs = std::move(dirs);
  page.clipboard = std::move(clipboard);
  page.device_key = key.public_key;
  page.pinned_key = pinned;
  // A server without a stored address gets an empty string, which the rest of the page takes to
  // mean that no server is set up: no Connect is sent for it and the join card is offered.
  page.address = address.value_or("");
  page.server_name = std::move(name);
  page.default_device_name = hub::default_device_name(hostname_file);
  // server_card uses this up in the first frame it draws.
  page.focus_address = page.address.empty();
  page.worker_dir = std::move(worker_dir);
  return page;
}

void ServerPage::start_worker(const ui::Waker& waker) {
  start(waker, false);
}
void ServerPage::start_pending_worker(const ui::Waker& waker) {
  start(waker, true);
}

// Works once per page. worker_dir doubles as the mark that no worker was started yet, so a second
// call, pending or not, returns at once.
void ServerPage::start(const ui::Waker& waker, bool pending) {
  if (!worker_dir) return;
  std::filesystem::path dir = std::move(*worker_dir);
  // Moving the path out leaves the optional still holding an emptied path, so it has to be reset
  // for the check above to work next time.
  worker_dir.reset();
  // The waker is captured by copy because the worker may call this long after the caller's
  // reference is gone.
  Waker wake = [waker] { return waker.wake(); };
  auto ends = pending ? worker::spawn_pending(std::move(dir), std::move(wake))
                      : worker::spawn(std::move(dir), std::move(wake));
  attach_worker(std::move(ends.requests), std::move(ends.replies));
}

// Takes over the two channel ends of a worker and asks it to connect if an address is known. It
// may replace an earlier worker's ends.
void ServerPage::attach_worker(base::Sender<ConnectionRequest> sender,
                               base::Receiver<ConnectionReply> receiver) {
  // Both old ends go before either new one is stored, so the page never pairs one worker's sender
  // with another's receiver.
  requests.reset();
  replies.reset();
  requests.emplace(std::move(sender));
  replies.emplace(std::move(receiver));
  // This must follow the emplace calls, because send drops a request when there is no sender.
  if (!address.empty()) send(ConnectionRequest::Connect{address});
}

// Without a worker the request is dropped silently. If the channel refuses it, the status is
// cleared, which also removes the cards that need a connection, and the notice takes its place in
// the server card.
void ServerPage::send(ConnectionRequest request) {
  if (!requests) return;
  if (!requests->send(std::move(request))) {
    status.reset();
    notice = "The connection worker stopped unexpectedly.";
  }
}

// Drains the worker's channel and does the part that needs no window: the record's fields and the
// files. What needs the window, such as toasts and field texts, waits in kept_replies for
// apply_kept_replies. Returns whether anything arrived.
bool ServerPage::take_replies() {
  if (!replies) return false;
  bool any = false;
  while (auto reply = replies->try_recv()) {
    any = true;
    if (auto* s = reply->get_if<ConnectionReply::Status>()) {
      if (s->pinned_now) {
        // Only the flag is set here; the toast about the new pin follows in apply_kept_replies,
        // which has the clock.
        pinned_key = s->server_key;
        pinned_now = true;
      }
      // An empty name means the server gave none, so a name known from before stays.
      if (!s->server_name.empty()) server_name = s->server_name;
      note_devices(*s);
    } else if (auto* d = reply->get_if<ConnectionReply::Done>();
               d && d->outcome.is<ActionOutcome::Joined>()) {
      // After a join the kept list may describe another server or user. With no list to compare
      // against, note_devices does not report the devices of the next status as new.
      if (auto forgot = dirs.forget_known_devices(); !forgot)
        complain("could not forget the devices seen", forgot.error());
    }
    // Of the connection states only the newest matters, while each Done carries an outcome of its
    // own and must stay. Connecting, Done, Status therefore leaves Done, Status, in that order.
    if (!reply->is<ConnectionReply::Done>())
      std::erase_if(kept_replies,
                    [](const ConnectionReply& r) { return !r.is<ConnectionReply::Done>(); });
    kept_replies.push_back(std::move(*reply));
  }
  return any;
}

// Compares the server's devices with the list kept on disk, then keeps the new list. With [A, B]
// kept and [B, C] seen, C goes into new_devices and [B, C] is stored; if A came back later, it
// would count as new.
void ServerPage::note_devices(const ServerStatus& seen) {
  auto known = dirs.known_devices();
  if (!known) {
    complain("could not read the devices seen", known.error());
    return;
  }
  std::vector<proto::PublicKey> keys;
  keys.reserve(seen.devices.size());
  for (const proto::Device& d : seen.devices) keys.push_back(d.key);
  // Without a kept list there is nothing to compare, so the devices are only stored and none is
  // reported.
  if (*known) {
    for (const proto::Device& d : seen.devices)
      if (std::find((*known)->begin(), (*known)->end(), d.key) == (*known)->end())
        new_devices.push_back(d);
    // The comparison minds the order, so the same keys in another order are written again although
    // no device is new. An equal list saves the write.
    if (**known == keys) return;
  }
  if (auto kept = dirs.set_known_devices(keys); !kept)
    complain("could not keep the devices seen", kept.error());
}

void ServerPage::toast(ui::BannerKind kind, std::string text, ui::Instant now) {
  ui::NoticeKind k = ui::NoticeKind::Plain;
  switch (kind) {
    case ui::BannerKind::Info:
      k = ui::NoticeKind::Plain;
      break;
    case ui::BannerKind::Success:
      k = ui::NoticeKind::Success;
      break;
    case ui::BannerKind::Warning:
      k = ui::NoticeKind::Warning;
      break;
    case ui::BannerKind::Error:
      k = ui::NoticeKind::Error;
      break;
  }
  toasts.show(k, std::move(text), now);
}

// Applies what take_replies kept: first each Done in the order it came, then the newest connection
// state. Returns false if there was nothing to apply.
bool ServerPage::apply_kept_replies(ui::WindowContext& ui) {
  // The list is emptied before any work, so no reply is applied twice.
  std::vector<ConnectionReply> batch = std::exchange(kept_replies, {});
  if (batch.empty()) return false;
  const ui::Instant now = ui.loop.now();
  if (std::exchange(pinned_now, false))
    toast(ui::BannerKind::Info,
          "Pinned the server's key. Compare it with `tovarn-admin key` on the server.", now);

  // Held back until the loop is over, so the status changes once per batch and after the outcomes
  // are applied.
  std::optional<ConnectionReply> latest;
  for (ConnectionReply& reply : batch) {
    auto* done = reply.get_if<ConnectionReply::Done>();
    if (!done) {
      latest = std::move(reply);
      continue;
    }
    // Cleared by each Done, with the old value kept so that the Failed case below knows whether to
    // put its text in the join card or in a toast.
    const bool was_joining = std::exchange(joining, false);
    std::visit(
        base::Overloaded{
            [&](const ActionOutcome::Joined& j) {
              // The fields are there only if the last frame drew them, so each is checked before
              // it is touched.
              if (ui.state.exists(address_field)) ui.state.set_text(address_field, j.address);
              if (ui.state.exists(invite_field)) ui.state.clear_text(invite_field);
              address = j.address;
              join_error.reset();
              notice.reset();
              // Read back from the directories, since the page's copy can date from before the
              // join. If that fails, the old value stays and the error is shown.
              if (auto pin = dirs.pinned_key())
                pinned_key = *pin;
              else
                toast(ui::BannerKind::Error, base::error_chain(pin.error()), now);
              if (!j.server_name.empty()) server_name = j.server_name;
              toast(ui::BannerKind::Success,
                    fmt::format("Joined {} as {}/{}",
                                j.server_name.empty() ? address : j.server_name, j.user, j.device),
                    now);
            },
            [&](const ActionOutcome::Invited& i) {
              // An invite that names a user is shown in the users card together with that name;
              // one without is for a device of one's own and goes to the devices card.
              if (i.user) {
                if (ui.state.exists(new_user_field)) ui.state.clear_text(new_user_field);
                user_invite = std::pair(*i.user, invite_code(i.invite));
              } else {
                own_invite = invite_code(i.invite);
              }
            },
            [&](const ActionOutcome::Revoked& r) {
              toast(ui::BannerKind::Success, fmt::format("Revoked \"{}\"", r.device), now);
            },
            [&](const ActionOutcome::Message& m) { toast(ui::BannerKind::Success, m.text, now); },
            [&](const ActionOutcome::Failed& f) {
              std::string text = text::capitalize_first(f.text);
              if (was_joining)
                join_error = std::move(text);
              else
                toast(ui::BannerKind::Error, std::move(text), now);
            },
        },
        done->outcome.kind);
  }

  if (latest) {
    // A text equal to the last one announced stays silent. Connecting has no text and leaves
    // announced_status alone, so a retry that fails in the same way is not read out again.
    if (auto said = announcement(*latest); said && said->first != announced_status) {
      ui.loop.announce(said->first, said->second ? ui::Urgency::Assertive : ui::Urgency::Polite);
      announced_status = said->first;
    }
    status = std::move(latest);
  }
  return true;
}

std::pair<ui::BannerKind, std::string> ServerPage::status_line() const {
  using K = ui::BannerKind;
  if (notice) return {K::Error, "The server address is not valid"};
  // No reply has been kept yet, or a failed send cleared the status.
  if (!status) {
    if (address.empty()) return {K::Warning, "No server set up yet"};
    return {K::Info, fmt::format("Not connected to {}", address)};
  }
  return std::visit(
      base::Overloaded{
          [&](const ConnectionReply::Connecting& c) -> std::pair<K, std::string> {
            return {K::Info, fmt::format("Connecting to {}...", c.address)};
          },
          [&](const ConnectionReply::Status& s) -> std::pair<K, std::string> {
            if (server_name)
              return {K::Success,
                      fmt::format("Connected to {} as \"{}\"", *server_name, s.welcome)};
            return {K::Success, fmt::format("Connected as \"{}\"", s.welcome)};
          },
          [&](const ConnectionReply::Unreachable& u) -> std::pair<K, std::string> {
            return std::visit(
                base::Overloaded{
                    [&](const ConnectProblem::UnknownDevice&) -> std::pair<K, std::string> {
                      // A pinned key is taken as the sign that this device was accepted before, so
                      // being unknown now means it was removed. server_card makes the same
                      // distinction.
                      if (pinned_key)
                        return {K::Warning, fmt::format("Removed from {}", server_label())};
                      return {K::Warning,
                              fmt::format("{} does not know this device yet", u.address)};
                    },
                    [&](const ConnectProblem::KeyMismatch&) -> std::pair<K, std::string> {
                      return {K::Error, fmt::format("{} presented a different key", u.address)};
                    },
                    [&](const ConnectProblem::Disabled&) -> std::pair<K, std::string> {
                      return {K::Error, fmt::format("Your user on {} is disabled", server_label())};
                    },
                    [&](const ConnectProblem::Failed&) -> std::pair<K, std::string> {
                      return {K::Error, fmt::format("Cannot reach {}", u.address)};
                    },
                },
                u.problem.kind);
          },
          // Never kept as the status.
          [&](const ConnectionReply::Done&) -> std::pair<K, std::string> {
            // std::visit compiles only if each alternative has a case, so this one must exist.
            return {K::Info, fmt::format("Not connected to {}", address)};
          },
      },
      status->kind);
}

std::string ServerPage::server_label() const {
  if (server_name) return *server_name;
  if (!address.empty()) return address;
  return "the server";
}

// Takes the result of deleting the server's data. After a failure data_deleted stays as it was, so
// the server card can still offer the deletion; after a success the card says instead that the
// data is gone.
void ServerPage::report_wipe(ui::Context& ui, const std::optional<std::string>& failure) {
  if (failure) {
    toast(ui::BannerKind::Error, fmt::format("Could not delete all of it: {}", *failure), ui.now());
    return;
  }
  data_deleted = true;
  toast(ui::BannerKind::Success,
        fmt::format("Deleted {}'s logins, notes and clips from this device", server_label()),
        ui.now());
}

}  // namespace tovarn::hub
