#pragma once
// The device's side of every server request: finding the server, opening an authenticated
// connection, joining with an invite code, and one operation per request, each checking that the
// server answered with the reply it expects.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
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

// One resolved address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // "1.2.3.4:80", "[::1]:80"
  [[nodiscard]] std::string to_string() const;
};

// The addresses `address` stands for: a bare host or IP address gets port 7710.
[[nodiscard]] std::expected<std::vector<SocketAddress>, ClientError> resolve(
    std::string_view address);

// A TCP connection to the first address that answers, with Nagle off and 30-second read and
// write time-outs.
[[nodiscard]] std::expected<proto::Socket, ClientError> connect_tcp(std::string_view address);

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
  [[nodiscard]] static std::expected<Connection, ClientError> open(
      std::string_view address, const proto::DeviceKey& key,
      const std::optional<proto::PublicKey>& pinned);

  // The address exactly as given to open.
  [[nodiscard]] const std::string& address() const { return address_; }
  // The server's name for this device, from its greeting.
  [[nodiscard]] const std::string& who() const { return who_; }
  // The static key the server presented in the handshake.
  [[nodiscard]] const proto::PublicKey& server_key() const { return channel_.server_key(); }

  // The round trip from just before sending to the pong.
  [[nodiscard]] std::expected<std::chrono::nanoseconds, ClientError> ping();

  [[nodiscard]] std::expected<std::vector<proto::PushResult>, ClientError> push(
      std::string_view ns, std::vector<proto::Change> changes);
  [[nodiscard]] std::expected<std::vector<proto::PushResult>, ClientError> push_shared(
      std::string_view ns, std::vector<proto::Change> changes);
  [[nodiscard]] std::expected<proto::Response::Items, ClientError> pull(std::string_view ns,
                                                                        std::uint64_t since);
  [[nodiscard]] std::expected<proto::Response::Items, ClientError> pull_shared(std::string_view ns,
                                                                               std::uint64_t since);

  [[nodiscard]] std::expected<proto::Account, ClientError> account();
  // With no user, this device's user.
  [[nodiscard]] std::expected<std::vector<proto::Device>, ClientError> devices(
      std::optional<std::string_view> user = std::nullopt);
  [[nodiscard]] std::expected<IssuedInvite, ClientError> invite(
      std::optional<std::string_view> user = std::nullopt);
  [[nodiscard]] std::expected<void, ClientError> revoke(std::optional<std::string_view> user,
                                                        std::string_view device);

  [[nodiscard]] std::expected<std::vector<proto::User>, ClientError> users();
  [[nodiscard]] std::expected<void, ClientError> add_user(std::string_view name, proto::Role role);
  [[nodiscard]] std::expected<void, ClientError> rename_user(std::string_view name,
                                                             std::string_view new_name);
  [[nodiscard]] std::expected<void, ClientError> set_role(std::string_view name, proto::Role role);
  [[nodiscard]] std::expected<void, ClientError> set_disabled(std::string_view name, bool disabled);
  [[nodiscard]] std::expected<void, ClientError> remove_user(std::string_view name);

  [[nodiscard]] std::expected<std::vector<proto::SharedKey>, ClientError> shared_keys();
  [[nodiscard]] std::expected<std::vector<std::string>, ClientError> user_names();
  [[nodiscard]] std::expected<void, ClientError> set_padlock(const proto::PublicKey& padlock);
  [[nodiscard]] std::expected<proto::SharedKeyringInfo, ClientError> shared_keyring();
  [[nodiscard]] std::expected<void, ClientError> publish_keyring(
      std::uint32_t generation, std::vector<proto::MemberCopy> copies);
  // How many copies the server took.
  [[nodiscard]] std::expected<std::uint32_t, ClientError> give_copies(
      std::uint32_t generation, std::vector<proto::MemberCopy> copies);

  [[nodiscard]] std::expected<void, ClientError> send_to_inbox(std::string_view user,
                                                               const proto::ItemId& id,
                                                               wire::Bytes body);
  [[nodiscard]] std::expected<std::vector<proto::PadlockEntry>, ClientError> padlocks();

  // Any request whose answer is Done.
  [[nodiscard]] std::expected<void, ClientError> call_done(const proto::Request& request);

 private:
  Connection(proto::Channel channel, std::string address, std::string who)
      : channel_(std::move(channel)), address_(std::move(address)), who_(std::move(who)) {}

  // Sends and reads one reply; Error and a closed stream become their client errors.
  std::expected<proto::Response, ClientError> call(const proto::Request& request);

  proto::Channel channel_;
  std::string address_;
  std::string who_;
  std::uint64_t next_nonce_ = 0;
};

// Redeems an invite on its own short connection, with the invite's server key pinned for the
// handshake. A device the server knows already fails with ClientError::Joined.
[[nodiscard]] std::expected<Redeemed, ClientError> redeem(const proto::Invite& invite,
                                                          const proto::DeviceKey& key,
                                                          std::string_view device_name);

}  // namespace tovarn::client
