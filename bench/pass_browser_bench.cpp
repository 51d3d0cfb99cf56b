// The window's answers to the browser over 1 000 and 10 000 logins (one to three websites each,
// written as users write them: bare hosts, full addresses, a port now and then).
//
// BM_MatchingLogins: `browser::matching_logins` for three pages (one that many logins fit, one
// that a few fit, one that none fits), every website parsed anew as the answer does. Beside it,
// BM_PreparsedWalk: the same walk over websites parsed into sites in advance, the floor an index
// by host could reach.
//
// BM_LoginsThroughTheSocket: 1 000 logins requests, one after another, from a client on the real
// browser socket to a window thread that answers with `answer_request`, at 10 000 logins; the
// counters p50 and p99 are the round trips' percentiles in microseconds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "must.hpp"
#include "quiet_context.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/sites.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "unlocked_pass.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char* const kPages[] = {"https://www.login7.example/signin", "https://shop.site3.test:8443/a",
                              "https://nowhere.invalid/"};

proto::ItemId id_of(std::uint32_t n) {
  proto::ItemId id;
  for (int i = 0; i < 4; ++i) id.bytes[static_cast<std::size_t>(i)] = (n >> (8 * i)) & 0xff;
  return id;
}

std::vector<std::string> websites_of(int i) {
  std::vector<std::string> out{"https://login" + std::to_string(i % 50) + ".example"};
  if (i % 3 == 1) out.push_back("site" + std::to_string(i % 20) + ".test:8443");
  if (i % 7 == 2) out.push_back("http://accounts" + std::to_string(i % 90) + ".example/path?q=1");
  return out;
}

using QuietContext = bench::QuietContext;

// The window's state on one server folder, unlocked with `logins` logins, one browser paired.
struct Window : bench::UnlockedPass {
  explicit Window(int logins) : UnlockedPass("bench-pass-browser") {
    for (int i = 0; i < logins; ++i) {
      vault::LoginEntry e;
      e.id = id_of(static_cast<std::uint32_t>(i));
      e.login.title = base::SecretString("Login " + std::to_string(i));
      e.login.username = base::SecretString("someone" + std::to_string(i) + "@example.com");
      for (const std::string& w : websites_of(i)) e.login.websites.emplace_back(w);
      e.shared = i % 2 == 1;
      view->logins.push_back(std::move(e));
    }
    app->browsers.entries.push_back({base::SecretString(kToken), "Bench"});
  }
};

std::vector<pass::Site> pages() {
  std::vector<pass::Site> out;
  for (std::string_view url : kPages) {
    const std::size_t split = url.find("://");
    out.push_back(*pass::browsers::parse_host(url.substr(0, split), url.substr(split + 3)));
  }
  return out;
}

void BM_MatchingLogins(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  const std::vector<pass::Site> sites = pages();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const pass::Site& page : sites) {
      std::vector<agent::Match> out;
      pass::browser::matching_logins(out, w.app->active, page, false);
      rows += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

// The same rule over sites parsed once: host equal to the website's (its "www." dropped) or a
// subdomain of it, ports equal, http websites fitting https pages too.
bool fits(const pass::Site& website, const pass::Site& page) {
  if (website.scheme == "https" && page.scheme != "https") return false;
  if (website.scheme != "https" && website.scheme != "http") return false;
  if (page.scheme != "https" && page.scheme != "http") return false;
  if (website.port != page.port) return false;
  std::string_view host = website.host;
  if (host.starts_with("www.")) host.remove_prefix(4);
  return page.host == host || (page.host.size() > host.size() && page.host.ends_with(host) &&
                               page.host[page.host.size() - host.size() - 1] == '.');
}

void BM_PreparsedWalk(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  const std::vector<pass::Site> sites = pages();
  struct Parsed {
    const vault::LoginEntry* entry;
    std::vector<pass::Site> websites;
  };
  std::vector<Parsed> parsed;
  for (const vault::LoginEntry& e : w.app->active.view()->logins) {
    Parsed p{&e, {}};
    for (const base::SecretString& website : e.login.websites) {
      std::string_view text = website.view();
      const std::size_t split = text.find("://");
      auto site = split == std::string_view::npos
                      ? pass::browsers::parse_host("https", text)
                      : pass::browsers::parse_host(text.substr(0, split), text.substr(split + 3));
      if (site) p.websites.push_back(std::move(*site));
    }
    parsed.push_back(std::move(p));
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const pass::Site& page : sites) {
      std::vector<agent::Match> out;
      for (const Parsed& p : parsed)
        if (std::ranges::any_of(p.websites, [&](const pass::Site& s) { return fits(s, page); }))
          out.push_back({.id = proto::to_string(p.entry->id),
                         .title = std::string(p.entry->login.title.view()),
                         .username = std::string(p.entry->login.username.view())});
      rows += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

// The hub's side: the socket in a private folder and a window thread that answers whenever the
// socket wakes it, as the event loop would.
struct Hub {
  Window window;
  fs::path socket;
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit Hub(int logins) : window(logins), socket(window.dir / "pass.sock") {
    auto bound = pass::BrowserSocket::bind(socket);
    if (!bound || !std::holds_alternative<pass::BrowserSocket>(*bound)) die("cannot bind");
    window.app->agent_requests =
        pass::BrowserSocket::spawn(std::move(std::get<pass::BrowserSocket>(*bound)), [this] {
          {
            std::lock_guard lock(mutex);
            wake = true;
          }
          woken.notify_one();
          return true;
        });
    thread = std::thread([this] {
      QuietContext ctx;
      while (!stop) {
        {
          std::unique_lock lock(mutex);
          woken.wait_for(lock, std::chrono::milliseconds(50), [&] { return wake; });
          wake = false;
        }
        (void)pass::answer_request(*window.app, ctx);
      }
    });
  }
  ~Hub() {
    stop = true;
    woken.notify_one();
    thread.join();
  }
};

void BM_LoginsThroughTheSocket(benchmark::State& state) {
  Hub hub(10000);
  auto fd = agent::protocol::connect_socket(hub.socket);
  if (!fd) die("cannot connect");
  const std::string request = R"({"type":"logins","token":")" + std::string(kToken) +
                              R"(","url":"https://www.login7.example/signin"})";
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      if (!agent::protocol::write_frame(
              fd->get(), {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}))
        die("write");
      auto answer = agent::protocol::read_frame(fd->get());
      if (!answer || !*answer) die("read");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::ranges::sort(micros);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_MatchingLogins)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparsedWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginsThroughTheSocket)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
