#pragma once
// The device's side of every server request: finding the server, opening an authenticated
// connection, joining with an invite code, and one operation per request, each checking that the
// server answered with the reply it expects.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/client/error.hpp"
#include "tovarn/proto/channel.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/proto/key.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/proto/socket.hpp"

namespace tovarn::client {

inline constexpr std::uint16_t kDefaultPort = 7710;
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kIoTimeout{30};

// How long a server may take. Every frame it sends (and every frame it takes) has `frame`; on
// top of that, connecting, the handshake and the greeting together end within `opening`, so a
// server that trickles bytes cannot hold the caller. Tests shorten them; programs keep these.
struct TimeLimits {
  std::chrono::milliseconds connect = kConnectTimeout;  // for each address tried
  std::chrono::milliseconds frame = kIoTimeout;
  std::chrono::milliseconds opening = kIoTimeout;
};

// One resolved address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // "1.2.3.4:80", "[::1]:80"
  [[nodiscard]] std::string to_string() const;
};

// The addresses `address` stands for: a bare host or IP address gets port 7710. A text holding
// a NUL is refused: the resolver would read only the part before it.
[[nodiscard]] Result<std::vector<SocketAddress>> resolve(std::string_view address);

// A TCP connection to the first address that answers, with Nagle off and 30-second read and
// write time-outs. With a deadline, no address is tried past it.
[[nodiscard]] Result<proto::Socket> connect_tcp(std::string_view address,
                                                const TimeLimits& limits = {},
                                                base::Deadline deadline = std::nullopt);

// The names under which the server admitted a new device.
struct Redeemed {
  std::string user;
  std::string device;
  friend bool operator==(const Redeemed&, const Redeemed&) = default;
};

// An invitation the server just made, with its expiry (milliseconds since 1970).
struct IssuedInvite {
  proto::Invite invite;
  std::uint64_t expires = 0;
};

// An open, authenticated conversation with one server. One request and one reply at a time; after
// any error but ClientError::Server, drop it and open a new one.
class Connection {
 public:
  [[nodiscard]] static Result<Connection> open(std::string_view address,
                                               const proto::DeviceKey& key,
                                               const std::optional<proto::PublicKey>& pinned,
                                               const TimeLimits& limits = {});

  // The address exactly as given to open.
  [[nodiscard]] const std::string& address() const { return address_; }
  // The server's name for this device, from its greeting.
  [[nodiscard]] const std::string& who() const { return who_; }
  // The static key the server presented in the handshake.
  [[nodiscard]] const proto::PublicKey& server_key() const { return channel_.server_key(); }

  // The round trip from just before sending to the pong.
  [[nodiscard]] Result<std::chrono::nanoseconds> ping();

  [[nodiscard]] Result<std::vector<proto::PushResult>> push(std::string_view ns,
                                                            std::vector<proto::Change> changes);
  [[nodiscard]] Result<std::vector<proto::PushResult>> push_shared(
      std::string_view ns, std::vector<proto::Change> changes);
  [[nodiscard]] Result<proto::Response::Items> pull(std::string_view ns, std::uint64_t since);
  [[nodiscard]] Result<proto::Response::Items> pull_shared(std::string_view ns,
                                                           std::uint64_t since);

  [[nodiscard]] Result<proto::Account> account();
  // With no user, this device's user.
  [[nodiscard]] Result<std::vector<proto::Device>> devices(
      std::optional<std::string_view> user = std::nullopt);
  [[nodiscard]] Result<IssuedInvite> invite(std::optional<std::string_view> user = std::nullopt);
  [[nodiscard]] Result<void> revoke(std::optional<std::string_view> user, std::string_view device);

  [[nodiscard]] Result<std::vector<proto::User>> users();
  [[nodiscard]] Result<void> add_user(std::string_view name, proto::Role role);
  [[nodiscard]] Result<void> rename_user(std::string_view name, std::string_view new_name);
  [[nodiscard]] Result<void> set_role(std::string_view name, proto::Role role);
  [[nodiscard]] Result<void> set_disabled(std::string_view name, bool disabled);
  [[nodiscard]] Result<void> remove_user(std::string_view name);

  [[nodiscard]] Result<std::vector<proto::SharedKey>> shared_keys();
  [[nodiscard]] Result<std::vector<std::string>> user_names();
  [[nodiscard]] Result<void> set_padlock(const proto::PublicKey& padlock);
  [[nodiscard]] Result<proto::SharedKeyringInfo> shared_keyring();
  [[nodiscard]] Result<void> publish_keyring(std::uint32_t generation,
                                             std::vector<proto::MemberCopy> copies);
  // How many copies the server took.
  [[nodiscard]] Result<std::uint32_t> give_copies(std::uint32_t generation,
                                                  std::vector<proto::MemberCopy> copies);

  [[nodiscard]] Result<void> send_to_inbox(std::string_view user, const proto::ItemId& id,
                                           wire::Bytes body);
  [[nodiscard]] Result<std::vector<proto::PadlockEntry>> padlocks();

  // Any request whose answer is Done.
  [[nodiscard]] Result<void> call_done(const proto::Request& request);

 private:
  Connection(proto::Channel channel, std::string address, std::string who)
      : channel_(std::move(channel)), address_(std::move(address)), who_(std::move(who)) {}

  // Sends and reads one reply; Error and a closed stream become their client errors.
  [[nodiscard]] Result<proto::Response> call(const proto::Request& request);

  proto::Channel channel_;
  std::string address_;
  std::string who_;
  std::uint64_t next_nonce_ = 0;
};

// Redeems an invite on its own short connection, with the invite's server key pinned for the
// handshake. A device the server knows already fails with ClientError::Joined.
[[nodiscard]] Result<Redeemed> redeem(const proto::Invite& invite, const proto::DeviceKey& key,
                                      std::string_view device_name, const TimeLimits& limits = {});

}  // namespace tovarn::client
