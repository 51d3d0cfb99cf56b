#pragma once
// The HTTPS client of one fetch: a libcurl handle set up once with the fetch's settings, reused
// for each of its requests, with `Guard` in its open-socket callback.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/pass/icon_fetch.hpp"

namespace tovarn::pass::siteicons {

struct Response {
  std::string final_address;  // after redirects
  std::vector<std::uint8_t> body;
};

class Client {
 public:
  [[nodiscard]] static base::Result<Client, IconError> make(bool allow_http, bool allow_private,
                                                            const FetchOptions& options);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // GET `url`: at most 3 redirects, 8 s in all, the body at most `limit` bytes.
  [[nodiscard]] base::Result<Response, IconError> get_limited(const std::string& url,
                                                              std::size_t limit);

  // What the callbacks see; kept apart so that its address stays put when the client moves.
  struct State;

 private:
  Client() = default;
  CURL* curl_ = nullptr;
  curl_slist* resolve_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::unique_ptr<State> state_;
};

// The same as `Client::get_limited`, under the name callers know.
[[nodiscard]] inline base::Result<Response, IconError> get_limited(Client& client,
                                                                   const std::string& url,
                                                                   std::size_t limit) {
  return client.get_limited(url, limit);
}

}  // namespace tovarn::pass::siteicons
