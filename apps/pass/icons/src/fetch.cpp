/*
 * Fetches a site's icon over HTTP or HTTPS with libcurl. fetch_icon makes one Client, reads the
 * front page for icon links, then tries the candidates, favicon.ico last, until one decodes. The
 * client follows redirects itself under one deadline, and its callbacks share a heap-allocated
 * State: open_socket asks the Guard about an address before curl connects to it, and take_body
 * gathers the body up to a limit. The State is reset before each request, so a Client serves one
 * request at a time.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "client.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/pass/icon_pages.hpp"

// Debian's bundle of public roots (ca-certificates), compiled in so that no file on this machine
// decides whom an icon fetch trusts.
extern const unsigned char tovarn_icon_roots[];
extern const std::size_t tovarn_icon_roots_size;

namespace tovarn::pass::siteicons {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRequestTime = std::chrono::seconds(8);
constexpr int kMaxRedirects = 3;
constexpr const char* kUserAgent = "tovarn-pass";

struct V4Range {
  std::uint8_t a, b, c, d;
  int bits;
};
// Base addresses must have no bits set past their prefix length, or the comparison in is_public_v4
// could never match them.
constexpr V4Range kRefusedV4[] = {
    {0, 0, 0, 0, 8},      {10, 0, 0, 0, 8},    {100, 64, 0, 0, 10},   {127, 0, 0, 0, 8},
    {169, 254, 0, 0, 16}, {172, 16, 0, 0, 12}, {192, 0, 0, 0, 24},    {192, 0, 2, 0, 24},
    {192, 168, 0, 0, 16}, {198, 18, 0, 0, 15}, {198, 51, 100, 0, 24}, {203, 0, 113, 0, 24},
    {224, 0, 0, 0, 4},    {240, 0, 0, 0, 4},
};

std::uint32_t v4_value(std::array<std::uint8_t, 4> a) {
  return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}

}  // namespace

std::string to_string(const IconError& e) {
  return std::visit(
      base::Overloaded{
          [](const IconError::Request& r) { return fmt::format("request failed: {}", r.text); },
          [](const IconError::Unreadable& u) {
            return fmt::format("the icon cannot be read: {}", u.text);
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const IconError&) {
  return std::nullopt;
}

bool Guard::is_public_v4(std::array<std::uint8_t, 4> address) {
  const std::uint32_t value = v4_value(address);
  for (const auto& r : kRefusedV4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.bits);
    if ((value & mask) == v4_value({r.a, r.b, r.c, r.d})) return false;
  }
  return true;
}

bool Guard::is_public_v6(const std::array<std::uint8_t, 16>& a) {
  const auto zeros = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (a[i] != 0) return false;
    return true;
  };
  if (zeros(0, 16)) return false;                           // ::
  if (zeros(0, 15) && a[15] == 1) return false;             // ::1
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
  if (a[0] == 0xff) return false;                           // ff00::/8
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff)       // ::ffff:a.b.c.d
    return is_public_v4({a[12], a[13], a[14], a[15]});
  return true;
}

bool Guard::allows(const sockaddr& address) const {
  if (address.sa_family == AF_INET) {
    if (allow_private) return true;
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof in);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return is_public_v4(bytes);
  }
  if (address.sa_family == AF_INET6) {
    if (allow_private) return true;
    sockaddr_in6 in{};
    std::memcpy(&in, &address, sizeof in);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in.sin6_addr, 16);
    return is_public_v6(bytes);
  }
  // Neither IPv4 nor IPv6: refused even with allow_private.
  return false;
}

// Kept behind a pointer because curl holds raw pointers to it and to its error buffer; its address
// must not change when the Client is moved.
struct Client::State {
  Guard guard;
  // Sockets refused and opened during the current request.
  int refused = 0;
  int opened = 0;
  std::size_t limit = 0;
  bool over_limit = false;
  std::vector<std::uint8_t> body;
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

// Called by curl after the name is resolved, so the judgement falls on the actual address and not
// on the host name. A refusal lets curl go on to the name's next address; the two counters let
// get_limited see whether any address got through.
curl_socket_t open_socket(void* data, curlsocktype, curl_sockaddr* address) {
  auto* state = static_cast<Client::State*>(data);
  if (!state->guard.allows(address->addr)) {
    ++state->refused;
    return CURL_SOCKET_BAD;
  }
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd >= 0) ++state->opened;
  return fd;
}

std::size_t take_body(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* state = static_cast<Client::State*>(data);
  const std::size_t n = size * count;
  // The body never exceeds the limit, so the subtraction cannot wrap around. A chunk that would
  // pass the limit is dropped whole, and the 0 returned makes curl abort the transfer.
  if (n > state->limit - state->body.size()) {
    state->over_limit = true;
    return 0;
  }
  state->body.insert(state->body.end(), bytes, bytes + n);
  return n;
}

// The host of a URL, for the text of a name without addresses.
std::string_view host_part(std::string_view url) {
  const std::size_t sep = url.find("://");
  std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#")));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  if (rest.starts_with("[")) return rest.substr(1, std::min(rest.size(), rest.find(']')) - 1);
  return rest.substr(0, std::min(rest.size(), rest.find(':')));
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

IconError request_error(std::string text) {
  return IconError::Request{std::move(text)};
}

}  // namespace

base::Result<Client, IconError> Client::make(bool allow_http, bool allow_private,
                                             const FetchOptions& options) {
  init_curl_once();
  Client client;
  client.state_ = std::make_unique<State>();
  client.state_->guard.allow_private = allow_private;
  client.curl_ = curl_easy_init();
  if (!client.curl_) return std::unexpected(request_error("the HTTPS client cannot start"));
  CURL* c = client.curl_;

  std::string roots(reinterpret_cast<const char*>(tovarn_icon_roots), tovarn_icon_roots_size);
  // The line break keeps the first extra certificate from running into the last line of the
  // built-in bundle.
  if (!options.extra_roots_pem.empty()) roots += "\n" + options.extra_roots_pem;
  // CURL_BLOB_COPY makes curl keep its own copy, as roots ends with this function. The two lists
  // below are not copied by curl, so the Client holds them until its destructor.
  curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
  for (const auto& entry : options.resolve)
    client.resolve_ = curl_slist_append(client.resolve_, entry.c_str());
  for (const auto& entry : options.connect_to)
    client.connect_to_ = curl_slist_append(client.connect_to_, entry.c_str());

  const char* protocols = allow_http ? "http,https" : "https";
  // Each option's result is collected and the first failure is reported, so a client is not handed
  // out with a setting missing. CAINFO and CAPATH are cleared so that curl's default certificate
  // paths add no roots to the blob.
  const CURLcode codes[] = {
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols),
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols),
      // Redirects are followed here, one request at a time, so that each one's addresses are
      // judged on their own and its time comes out of the same 8 seconds.
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent),
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob),
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr),
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket),
      curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, client.state_.get()),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, client.state_.get()),
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, client.state_->error),
      curl_easy_setopt(c, CURLOPT_RESOLVE, client.resolve_),
      curl_easy_setopt(c, CURLOPT_CONNECT_TO, client.connect_to_),
  };
  for (const CURLcode code : codes)
    if (code != CURLE_OK) return std::unexpected(request_error(curl_easy_strerror(code)));
  return client;
}

// The source is left with null handles, which its destructor passes over; having no State, it can
// no longer make requests.
Client::Client(Client&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)),
      resolve_(std::exchange(other.resolve_, nullptr)),
      connect_to_(std::exchange(other.connect_to_, nullptr)),
      state_(std::move(other.state_)) {}

Client& Client::operator=(Client&& other) noexcept {
  std::swap(curl_, other.curl_);
  std::swap(resolve_, other.resolve_);
  std::swap(connect_to_, other.connect_to_);
  std::swap(state_, other.state_);
  return *this;
}

Client::~Client() {
  // The handle goes first because it still refers to both lists, and to the State, which is
  // destroyed after this body.
  if (curl_) curl_easy_cleanup(curl_);
  curl_slist_free_all(resolve_);
  curl_slist_free_all(connect_to_);
}

base::Result<Response, IconError> Client::get_limited(const std::string& url, std::size_t limit) {
  State& s = *state_;
  // One deadline covers the whole chain: if the first request takes 3 of the 8 seconds, the
  // redirected one gets the remaining 5.
  const auto deadline = Clock::now() + kRequestTime;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Also needed because curl reads a timeout of 0 as no timeout, and less than a millisecond
    // left rounds down to 0.
    if (left <= 0)
      return std::unexpected(request_error(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
    // Whatever the previous request left would be misread: old counts as refusals, an old body as
    // part of the new one, old text as this error.
    s.refused = s.opened = 0;
    s.limit = limit;
    s.over_limit = false;
    s.body.clear();
    s.error[0] = '\0';
    if (curl_easy_setopt(curl_, CURLOPT_URL, current.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left)) != CURLE_OK ||
        curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit)) !=
            CURLE_OK)
      return std::unexpected(request_error("the HTTPS client refused the request's settings"));

    const CURLcode code = curl_easy_perform(curl_);
    if (code != CURLE_OK) {
      // Every address of the name was refused by the guard: to the caller the name has none.
      if (code == CURLE_COULDNT_CONNECT && s.refused > 0 && s.opened == 0)
        return std::unexpected(request_error(fmt::format(
            "{}: {}", curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST), host_part(current))));
      // A stop by take_body reaches here as a write error, so both ways of passing the limit are
      // given the same text.
      if (s.over_limit || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(request_error(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)));
      return std::unexpected(
          request_error(s.error[0] != '\0' ? std::string(s.error) : curl_easy_strerror(code)));
    }
    long status = 0;
    (void)curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599)
      return std::unexpected(
          request_error(fmt::format("The requested URL returned error: {}", status)));
    char* location = nullptr;
    (void)curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &location);
    // With following turned off, curl offers the target as an absolute URL here. A 3xx without one
    // is returned as an ordinary response.
    if (status >= 300 && status <= 399 && location != nullptr) {
      // redirects counts those already followed, so three are followed and a redirect in the
      // fourth response fails.
      if (redirects == kMaxRedirects)
        return std::unexpected(
            request_error(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
      current = location;
      continue;
    }
    char* effective = nullptr;
    (void)curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective);
    return Response{effective ? std::string(effective) : current, std::move(s.body)};
  }
}

base::Result<Icon, IconError> fetch_icon(std::string_view host, bool allow_http, bool allow_private,
                                         const FetchOptions& options) {
  auto client = Client::make(allow_http, allow_private, options);
  if (!client) return std::unexpected(client.error());
  const std::string base = fmt::format("{}://{}/", allow_http ? "http" : "https", host);

  std::vector<std::string> candidates;
  if (auto page = get_limited(*client, base, kPageLimit)) {
    const auto links = icon_links(page_text(page->body));
    candidates = icon_candidates(links, page->final_address, 3);
  }
  candidates.push_back(fmt::format("{}favicon.ico", base));

  std::optional<IconError> last;
  for (const auto& url : candidates) {
    auto body = get_limited(*client, url, kIconLimit);
    if (!body) {
      last = std::move(body.error());
      continue;
    }
    auto icon = decode_icon(body->body);
    if (icon) return icon;
    last = std::move(icon.error());
  }
  // candidates holds at least favicon.ico and every failed turn sets last, so it has a value here;
  // it is the error of the last candidate.
  return std::unexpected(std::move(*last));
}

}  // namespace tovarn::pass::siteicons
