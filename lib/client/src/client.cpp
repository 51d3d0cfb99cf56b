/*
 * Turns an address text into a connected socket, carries it through handshake and greeting to a
 * channel, and then exchanges typed requests and replies on it. A text first gets its port, then
 * is read as a literal address or looked up, and the resulting addresses are tried in order until
 * one connects. Connection::open and redeem share that path but read the greeting in opposite
 * ways: open needs a known device, redeem an unknown one. After opening, the requests of
 * Connection go through its call, which turns a server refusal or a closed stream into a client
 * error, and the reply's kind is checked before its content is handed out. Replies are paired with
 * requests by order alone, so a conversation must stay strictly one request, one reply.
 */
#include "tovarn/client/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "address.hpp"
#include "tovarn/base/io.hpp"

namespace tovarn::client {
namespace {

using proto::Request;
using proto::Response;

// Takes plain decimal digits only, so a sign, a space or an empty text gives nothing. The
// five-character cap keeps the value at 99999 or less, which cannot overflow before the range
// check: "65536" has five digits and is refused by its value, while "00080" gives 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The result of from_chars needs no check, because the text is known to be one to five digits.
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<SocketAddress> ipv4(std::string_view host, std::uint16_t port) {
  // inet_pton wants a NUL-terminated string, which a string_view does not promise, hence the copy.
  std::string text(host);
  sockaddr_in sin{};
  if (::inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1) return std::nullopt;
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  SocketAddress out;
  std::memcpy(&out.storage, &sin, sizeof sin);
  out.length = sizeof sin;
  return out;
}

std::optional<SocketAddress> ipv6(std::string_view host, std::uint16_t port) {
  std::string text(host);
  sockaddr_in6 sin6{};
  if (::inet_pton(AF_INET6, text.c_str(), &sin6.sin6_addr) != 1) return std::nullopt;
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  SocketAddress out;
  std::memcpy(&out.storage, &sin6, sizeof sin6);
  out.length = sizeof sin6;
  return out;
}

std::optional<SocketAddress> bare_ip(std::string_view text, std::uint16_t port) {
  if (auto a = ipv4(text, port)) return a;
  return ipv6(text, port);
}

// getaddrinfo's failures read like I/O errors.
class ResolverCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

// Error categories are compared by address and an error_code keeps only a pointer to its category,
// so there must be one instance that lives as long as the program.
const std::error_category& resolver_category() {
  static const ResolverCategory category;
  return category;
}

ClientError resolve_error(std::string_view address, IoError source) {
  return ClientError::Resolve{std::string(address), std::move(source)};
}

// Resolves `text`, which already carries its port; `address` is the caller's own wording and
// serves only the error messages. A literal address returns at once without asking the resolver.
Result<std::vector<SocketAddress>> lookup(std::string_view address, std::string_view text) {
  if (auto whole = detail::parse_socket_address(text)) return std::vector{*whole};
  auto colon = text.rfind(':');
  // with_default_port always leaves a colon.
  auto host = std::string(text.substr(0, colon));
  // Reached with a bad port when the caller wrote one: "host:abc" comes through with_default_port
  // unchanged and fails here.
  auto port = parse_port(text.substr(colon + 1));
  if (!port)
    return std::unexpected(resolve_error(
        address, IoError(std::make_error_code(std::errc::invalid_argument), "invalid port value")));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type it knows.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, so the addresses come back without a port and the loop below fills it
  // in.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means that the real reason is in errno, so it must be read before another call
    // can change it. Other codes are getaddrinfo's own numbers and make sense only in the resolver
    // category.
    IoError source =
        rc == EAI_SYSTEM ? IoError::last() : IoError(std::error_code(rc, resolver_category()));
    return std::unexpected(resolve_error(address, std::move(source)));
  }
  std::vector<SocketAddress> out;
  for (auto* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // Bounds the copy below to the size of the storage it writes into.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    if (a->ai_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&s.storage)->sin_port = htons(*port);
    else
      reinterpret_cast<sockaddr_in6*>(&s.storage)->sin6_port = htons(*port);
    out.push_back(s);
  }
  ::freeaddrinfo(found);
  // The lookup can succeed and still leave nothing once other address families are skipped.
  // Refusing here means that a successful lookup holds at least one address, which connect_tcp
  // relies on for its error.
  if (out.empty())
    return std::unexpected(resolve_error(
        address,
        IoError(std::make_error_code(std::errc::address_not_available), "no addresses found")));
  return out;
}

// A connect that gives up after the time limit.
base::Result<proto::Socket, IoError> connect_one(const SocketAddress& address,
                                                 base::Deadline deadline) {
  // Non-blocking from the start, so that connect returns at once and the waiting happens in
  // wait_ready, where the deadline applies. The socket is returned still non-blocking; set_options
  // changes that.
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::last());
  proto::Socket socket(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; other errors are final for this
    // address.
    if (errno != EINPROGRESS) return std::unexpected(IoError::last());
    if (auto ready = base::wait_ready(fd, POLLOUT, deadline); !ready)
      return std::unexpected(IoError(ready.error()));
    // Becoming writable only says that the attempt is over, not that it succeeded. SO_ERROR holds
    // the outcome, with 0 for a connection.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
      return std::unexpected(IoError::last());
    if (error != 0) return std::unexpected(IoError(std::error_code(error, std::system_category())));
  }
  return socket;
}

base::Result<void, IoError> set_options(proto::Socket& socket, const TimeLimits& limits) {
  int fd = socket.fd();
  // The flags are read first so that clearing O_NONBLOCK leaves the others as they were. It has to
  // be cleared because the two socket time-outs below act only on calls that block.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(IoError::last());
  int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return std::unexpected(IoError::last());
  // Each call's own limit; the socket's frame limit bounds a whole frame on top of it.
  timeval timeout{static_cast<time_t>(kIoTimeout.count()), 0};
  // These use the fixed kIoTimeout, so a caller who shortens limits.frame changes the frame limit
  // set at the end but not these two.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return std::unexpected(IoError::last());
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    return std::unexpected(IoError::last());
  socket.set_frame_time_limit(limits.frame);
  return {};
}

// The reply if it is of kind A, else the unexpected-response error with `expected`.
template <class A>
Result<A> expect(Response&& reply, std::string_view expected) {
  // Moves the content out of the reply, so the caller must not use the reply afterwards.
  if (auto a = std::get_if<A>(&reply.value)) return std::move(*a);
  return std::unexpected(ClientError::UnexpectedResponse{expected});
}

// UnexpectedResponse keeps only a view of this text, so it has to be a literal or something else
// that lives as long as the program.
constexpr std::string_view kExpectedDone = "expected done";
constexpr std::string_view kExpectedPushResults = "expected one push result per change";
constexpr std::string_view kExpectedItems = "expected items";

}  // namespace

namespace detail {

// Splits at the last colon, so "[::1]:80" gives port 80 and, without its brackets, the host "::1".
// An IPv6 host is accepted only in brackets: a bare "::1" splits into ":" and port 1, and ":" is
// no IPv4 address, so the result is nothing.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  auto host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return ipv6(host.substr(1, host.size() - 2), *port);
  return ipv4(host, *port);
}

std::string with_default_port(std::string_view address) {
  if (parse_socket_address(address)) return std::string(address);
  // Must come before the search for a colon, since a bare IPv6 address is full of them: "::1"
  // becomes "[::1]:7710" here instead of passing for a host with a port.
  if (auto ip = bare_ip(address, kDefaultPort)) return ip->to_string();
  bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
  // A colon that is left now counts as the start of a port, and the text goes on unchanged even
  // when that port is bad, so that lookup can report it. "[::1]" has colons but no port, so
  // brackets around the whole text lead to the default port.
  if (!address.empty() && !bracketed && address.find(':') != std::string_view::npos)
    return std::string(address);
  return fmt::format("{}:{}", address, kDefaultPort);
}

}  // namespace detail

std::string SocketAddress::to_string() const {
  // INET6_ADDRSTRLEN has room for the longest IPv6 text with its NUL, and so for IPv4 as well.
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    auto sin = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(sin->sin_port));
  }
  // Families other than AF_INET are read as IPv6, so a default-made SocketAddress prints as
  // "[::]:0".
  auto sin6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
  return fmt::format("[{}]:{}", text, ntohs(sin6->sin6_port));
}

Result<std::vector<SocketAddress>> resolve(std::string_view address) {
  if (address.find('\0') != std::string_view::npos)
    return std::unexpected(
        resolve_error(address, IoError(std::make_error_code(std::errc::invalid_argument),
                                       "the address holds a NUL character")));
  return lookup(address, detail::with_default_port(address));
}

Result<proto::Socket> connect_tcp(std::string_view address, const TimeLimits& limits,
                                  base::Deadline deadline) {
  TOVARN_TRY(addresses, resolve(address));
  IoError last;
  for (const auto& a : addresses) {
    // Each address gets its own limits.connect, cut short by the common deadline. With the
    // defaults and a 30-second deadline, three silent addresses at 10 seconds each use it up and a
    // fourth is not tried.
    auto socket = connect_one(a, base::earlier(base::from_now(limits.connect), deadline));
    if (!socket) {
      // Only the latest failure is kept, so the final error speaks of the last address tried.
      last = std::move(socket).error();
      if (deadline && base::Clock::now() >= *deadline) break;
      continue;
    }
    // Failing to set an option ends the whole call; the remaining addresses are not tried.
    if (auto set = set_options(*socket, limits); !set)
      return std::unexpected(ClientError::Connect{std::string(address), std::move(set).error()});
    // The deadline stays on the socket so that it also covers what the caller reads and writes
    // next; open_channel lifts it after the greeting.
    socket->set_deadline(deadline);
    return std::move(*socket);
  }
  return std::unexpected(ClientError::Connect{std::string(address), std::move(last)});
}

namespace {

// Connects, runs the handshake and reads the greeting, all before one deadline.
Result<std::pair<proto::Channel, proto::Hello>> open_channel(
    std::string_view address, const proto::DeviceKey& key,
    const std::optional<proto::PublicKey>& pinned, const TimeLimits& limits) {
  // Taken before the lookup, so time spent there already counts against the opening limit.
  auto deadline = base::from_now(limits.opening);
  TOVARN_TRY(socket, connect_tcp(address, limits, deadline));
  TOVARN_TRY(channel, proto::channel::handshake(std::move(socket), key.secret.view(), pinned));
  TOVARN_TRY(hello, proto::channel::receive_hello(channel));
  if (!hello) return std::unexpected(ClientError::Closed{});
  // Without this, requests on a long-lived connection would start to fail once the opening limit
  // had passed. From here on the frame limit applies.
  channel.set_deadline(std::nullopt);
  return std::pair{std::move(channel), std::move(*hello)};
}

}  // namespace

Result<Connection> Connection::open(std::string_view address, const proto::DeviceKey& key,
                                    const std::optional<proto::PublicKey>& pinned,
                                    const TimeLimits& limits) {
  TOVARN_TRY(opened, open_channel(address, key, pinned, limits));
  auto& [channel, hello] = opened;
  if (auto welcome = std::get_if<proto::Hello::Welcome>(&hello.value))
    return Connection(std::move(channel), std::string(address), std::move(welcome->who));
  if (hello.is<proto::Hello::UnknownDevice>())
    return std::unexpected(ClientError::UnknownDevice{key.public_key});
  // Whatever is neither Welcome nor UnknownDevice is taken as Disabled, so a further kind of
  // greeting would need its own branch above.
  return std::unexpected(ClientError::Disabled{});
}

Result<Response> Connection::call(const Request& request) {
  // A failure while sending or receiving can leave a reply unread, and the next call would take it
  // for its own; that is why the connection must then be dropped. A refusal is a complete reply,
  // so the conversation can go on after it.
  TOVARN_TRY_VOID(channel_.send(request));
  TOVARN_TRY(reply, proto::channel::receive_response(channel_));
  if (!reply) return std::unexpected(ClientError::Closed{});
  if (auto error = std::get_if<Response::Error>(&reply->value))
    return std::unexpected(ClientError::Server{std::move(error->message)});
  return std::move(*reply);
}

Result<void> Connection::call_done(const Request& request) {
  TOVARN_TRY(reply, call(request));
  // Done carries nothing that is used here; expect is called for its check of the kind.
  TOVARN_TRY(done, expect<Response::Done>(std::move(reply), kExpectedDone));
  (void)done;
  return {};
}

Result<std::chrono::nanoseconds> Connection::ping() {
  // Advanced before the call, so a ping that fails does not leave its nonce to the next one.
  std::uint64_t nonce = next_nonce_++;
  auto start = std::chrono::steady_clock::now();
  TOVARN_TRY(reply, call(Request::Ping{nonce}));
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto pong = reply.get_if<Response::Pong>();
  // A pong with another nonce answers some other ping, and its time would say nothing about this
  // round trip.
  if (!pong || pong->nonce != nonce)
    return std::unexpected(ClientError::UnexpectedResponse{"expected a pong with our nonce"});
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

namespace {

Result<std::vector<proto::PushResult>> push_results(Result<Response> reply, std::size_t sent) {
  if (!reply) return std::unexpected(std::move(reply).error());
  TOVARN_TRY(results, expect<Response::PushResults>(std::move(*reply), kExpectedPushResults));
  // Results carry meaning only when they match the changes one to one: three changes answered with
  // two results is an error, not a partial success. An empty push must get an empty list.
  if (results.results.size() != sent)
    return std::unexpected(ClientError::UnexpectedResponse{kExpectedPushResults});
  return std::move(results.results);
}

}  // namespace

Result<std::vector<proto::PushResult>> Connection::push(std::string_view ns,
                                                        std::vector<proto::Change> changes) {
  // Counted before the call, because the changes are moved into the request and the vector's size
  // means nothing afterwards.
  auto sent = changes.size();
  return push_results(call(Request::Push{std::string(ns), std::move(changes)}), sent);
}

Result<std::vector<proto::PushResult>> Connection::push_shared(std::string_view ns,
                                                               std::vector<proto::Change> changes) {
  auto sent = changes.size();
  return push_results(call(Request::PushShared{std::string(ns), std::move(changes)}), sent);
}

// Connection remembers no position between pulls; the caller supplies `since` each time and it is
// sent unchanged.
Result<Response::Items> Connection::pull(std::string_view ns, std::uint64_t since) {
  TOVARN_TRY(reply, call(Request::Pull{std::string(ns), since}));
  return expect<Response::Items>(std::move(reply), kExpectedItems);
}

Result<Response::Items> Connection::pull_shared(std::string_view ns, std::uint64_t since) {
  TOVARN_TRY(reply, call(Request::PullShared{std::string(ns), since}));
  return expect<Response::Items>(std::move(reply), kExpectedItems);
}

namespace {
// Keeps an absent user apart from an empty name: the first is sent as absent, the second as an
// empty string.
std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}
}  // namespace

Result<proto::Account> Connection::account() {
  TOVARN_TRY(reply, call(Request::Account{}));
  TOVARN_TRY(account, expect<Response::Account>(std::move(reply), "expected the account"));
  return std::move(account.account);
}

Result<std::vector<proto::Device>> Connection::devices(std::optional<std::string_view> user) {
  TOVARN_TRY(reply, call(Request::Devices{copy(user)}));
  TOVARN_TRY(devices, expect<Response::Devices>(std::move(reply), "expected devices"));
  return std::move(devices.devices);
}

Result<IssuedInvite> Connection::invite(std::optional<std::string_view> user) {
  TOVARN_TRY(reply, call(Request::Invite{copy(user)}));
  TOVARN_TRY(made, expect<Response::Invite>(std::move(reply), "expected an invite"));
  // The reply supplies the name, secret and expiry. The address is the one this connection was
  // opened with and the key is the one from its handshake, so a device that redeems the invite
  // pins the same server key.
  return IssuedInvite{
      proto::Invite{address_, std::move(made.name), channel_.server_key(), made.secret},
      made.expires};
}

Result<void> Connection::revoke(std::optional<std::string_view> user, std::string_view device) {
  return call_done(Request::Revoke{copy(user), std::string(device)});
}

Result<std::vector<proto::User>> Connection::users() {
  TOVARN_TRY(reply, call(Request::Users{}));
  TOVARN_TRY(users, expect<Response::Users>(std::move(reply), "expected users"));
  return std::move(users.users);
}

Result<void> Connection::add_user(std::string_view name, proto::Role role) {
  return call_done(Request::AddUser{std::string(name), role});
}

Result<void> Connection::rename_user(std::string_view name, std::string_view new_name) {
  return call_done(Request::RenameUser{std::string(name), std::string(new_name)});
}

Result<void> Connection::set_role(std::string_view name, proto::Role role) {
  return call_done(Request::SetRole{std::string(name), role});
}

Result<void> Connection::set_disabled(std::string_view name, bool disabled) {
  return call_done(Request::SetDisabled{std::string(name), disabled});
}

Result<void> Connection::remove_user(std::string_view name) {
  return call_done(Request::RemoveUser{std::string(name)});
}

Result<std::vector<proto::SharedKey>> Connection::shared_keys() {
  TOVARN_TRY(reply, call(Request::SharedKeys{}));
  TOVARN_TRY(keys, expect<Response::SharedKeys>(std::move(reply), "expected the shared keys"));
  return std::move(keys.keys);
}

Result<std::vector<std::string>> Connection::user_names() {
  TOVARN_TRY(reply, call(Request::UserNames{}));
  TOVARN_TRY(names, expect<Response::Names>(std::move(reply), "expected the users' names"));
  return std::move(names.names);
}

Result<void> Connection::set_padlock(const proto::PublicKey& padlock) {
  return call_done(Request::SetPadlock{padlock});
}

Result<proto::SharedKeyringInfo> Connection::shared_keyring() {
  TOVARN_TRY(reply, call(Request::SharedKeyring{}));
  TOVARN_TRY(keyring,
             expect<Response::SharedKeyring>(std::move(reply), "expected the shared keyring"));
  return std::move(keyring.info);
}

Result<void> Connection::publish_keyring(std::uint32_t generation,
                                         std::vector<proto::MemberCopy> copies) {
  return call_done(Request::PublishKeyring{generation, std::move(copies)});
}

Result<std::uint32_t> Connection::give_copies(std::uint32_t generation,
                                              std::vector<proto::MemberCopy> copies) {
  TOVARN_TRY(reply, call(Request::GiveCopies{generation, std::move(copies)}));
  TOVARN_TRY(count,
             expect<Response::Count>(std::move(reply), "expected how many copies were given"));
  // The count is not compared with the number of copies sent, so a caller that needs them all
  // taken has to compare it.
  return count.count;
}

Result<void> Connection::send_to_inbox(std::string_view user, const proto::ItemId& id,
                                       wire::Bytes body) {
  return call_done(Request::SendToInbox{std::string(user), id, std::move(body)});
}

Result<std::vector<proto::PadlockEntry>> Connection::padlocks() {
  TOVARN_TRY(reply, call(Request::Padlocks{}));
  TOVARN_TRY(padlocks, expect<Response::Padlocks>(std::move(reply), "expected the padlocks"));
  return std::move(padlocks.padlocks);
}

// Works on a bare channel because Connection::open reports an unknown device as an error, and that
// is the very state a joining device is in.
Result<Redeemed> redeem(const proto::Invite& invite, const proto::DeviceKey& key,
                        std::string_view device_name, const TimeLimits& limits) {
  TOVARN_TRY(opened, open_channel(invite.address, key, invite.server_key, limits));
  auto& [channel, hello] = opened;
  // A welcome is a failure here: the invite is not sent, and the server's name for the device goes
  // back in the error.
  if (auto welcome = std::get_if<proto::Hello::Welcome>(&hello.value))
    return std::unexpected(ClientError::Joined{std::move(welcome->who)});
  if (hello.is<proto::Hello::Disabled>()) return std::unexpected(ClientError::Disabled{});

  // The same steps as Connection::call, written out because there is no Connection here. The
  // channel ends with this function, so the new device opens a fresh connection for its requests.
  TOVARN_TRY_VOID(channel.send(Request::Redeem{invite.secret, std::string(device_name)}));
  TOVARN_TRY(reply, proto::channel::receive_response(channel));
  if (!reply) return std::unexpected(ClientError::Closed{});
  if (auto error = std::get_if<Response::Error>(&reply->value))
    return std::unexpected(ClientError::Server{std::move(error->message)});
  TOVARN_TRY(redeemed, expect<Response::Redeemed>(std::move(*reply), "expected redeemed"));
  return Redeemed{std::move(redeemed.user), std::move(redeemed.device)};
}

}  // namespace tovarn::client
