#pragma once
// ClientError: the failures of every server request and of the per-server files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/proto/error.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::client {

// An operating-system error, or one of ours that reads like one ("no addresses found").
struct IoError {
  std::error_code code;
  std::string text;  // shown instead of the code's own text when not empty

  IoError() = default;
  IoError(std::error_code c) : code(c) {}  // NOLINT: implicit by design
  IoError(std::error_code c, std::string t) : code(c), text(std::move(t)) {}

  static IoError last();  // from errno

  friend bool operator==(const IoError&, const IoError&) = default;
};
std::string to_string(const IoError& e);
std::optional<base::Cause> cause(const IoError& e);

namespace client_error {
struct NoConfigDir {
  TOVARN_EQ(NoConfigDir);
};
struct NoDataDir {
  TOVARN_EQ(NoDataDir);
};
struct File {
  std::filesystem::path path;
  IoError source;
  TOVARN_EQ(File);
};
struct Random {
  IoError source;
  TOVARN_EQ(Random);
};
struct MalformedPin {
  std::filesystem::path path;
  TOVARN_EQ(MalformedPin);
};
struct Resolve {
  std::string addr;
  IoError source;
  TOVARN_EQ(Resolve);
};
struct Connect {
  std::string addr;
  IoError source;
  TOVARN_EQ(Connect);
};
struct Proto {
  proto::ProtoError error;
  TOVARN_EQ(Proto);
};
struct UnknownDevice {
  proto::PublicKey key;  // this device's
  TOVARN_EQ(UnknownDevice);
};
struct Disabled {
  TOVARN_EQ(Disabled);
};
struct Joined {
  std::string who;  // the server's name for this device
  TOVARN_EQ(Joined);
};
struct OtherServer {
  proto::PublicKey pinned;
  TOVARN_EQ(OtherServer);
};
struct OldFiles {
  TOVARN_EQ(OldFiles);
};
struct SeveralServers {
  std::uint64_t count;
  TOVARN_EQ(SeveralServers);
};
struct Server {
  std::string message;  // the server's own refusal text
  TOVARN_EQ(Server);
};
struct Closed {
  TOVARN_EQ(Closed);
};
struct UnexpectedResponse {
  std::string_view expected;  // always a literal, e.g. "expected done"
  TOVARN_EQ(UnexpectedResponse);
};
}  // namespace client_error

struct ClientError
    : base::ErrorVariant<client_error::NoConfigDir, client_error::NoDataDir, client_error::File,
                         client_error::Random, client_error::MalformedPin, client_error::Resolve,
                         client_error::Connect, client_error::Proto, client_error::UnknownDevice,
                         client_error::Disabled, client_error::Joined, client_error::OtherServer,
                         client_error::OldFiles, client_error::SeveralServers, client_error::Server,
                         client_error::Closed, client_error::UnexpectedResponse> {
  using NoConfigDir = client_error::NoConfigDir;
  using NoDataDir = client_error::NoDataDir;
  using File = client_error::File;
  using Random = client_error::Random;
  using MalformedPin = client_error::MalformedPin;
  using Resolve = client_error::Resolve;
  using Connect = client_error::Connect;
  using Proto = client_error::Proto;
  using UnknownDevice = client_error::UnknownDevice;
  using Disabled = client_error::Disabled;
  using Joined = client_error::Joined;
  using OtherServer = client_error::OtherServer;
  using OldFiles = client_error::OldFiles;
  using SeveralServers = client_error::SeveralServers;
  using Server = client_error::Server;
  using Closed = client_error::Closed;
  using UnexpectedResponse = client_error::UnexpectedResponse;
  using ErrorVariant::ErrorVariant;

  // A protocol failure as a client error.
  ClientError(proto::ProtoError e) : ErrorVariant(Proto{std::move(e)}) {}  // NOLINT: implicit

  // The wrapped protocol error, when this is one.
  [[nodiscard]] const proto::ProtoError* proto() const {
    auto p = get_if<Proto>();
    return p ? &p->error : nullptr;
  }
};

// The fixed text; Proto passes the protocol error's own text through.
std::string to_string(const ClientError& e);
// The wrapped I/O error; for Proto the protocol error's cause, not the protocol error itself.
std::optional<base::Cause> cause(const ClientError& e);
// The variant's name and its fields, e.g. `Server("refused")`, `File { path: "/x", source: ... }`.
std::string debug_string(const ClientError& e);

// What every client operation gives.
template <class T>
using Result = base::Result<T, ClientError>;

}  // namespace tovarn::client
