// The local HTTP server: listener, Host guard, exact-path router and idle exit.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/http.h"

namespace srv {

struct listener;  // an open listening socket with its I/O context
using listenerPtr = std::shared_ptr<listener>;

// Opens an exclusive listener on 127.0.0.1 (port 0: the system picks one).
std::expected<listenerPtr, std::string> listenLoopback(int port);
int listenerPort(const listenerPtr& l);
// Serves until the listener fails. Reading a request's headers may take at most
// 10 seconds, and writing an answer at most 60 seconds without progress; reading a
// body has no limit; a kept connection may wait 2 minutes for its next request. Each request runs on a task of its own
// (server/tasks.h); the calling thread is the first of them. Behind the Host guard, a request is checked as soon as its
// headers are in, and only a framed route with the right token has its body read.
void serve(const listenerPtr& l, core::httpHandler handler);
// Runs `fn` once, on whichever thread runs the event loop then, `after` from now (counted from this call),
// once serve runs. It must not block: whatever may take long it hands to a thread of
// its own. So a task that waits before it starts needs no thread while it waits.
void runLater(const listenerPtr& l, std::chrono::milliseconds after, std::function<void()> fn);

// The server's time limits; a test may shorten them for the object's life (zero:
// that one's default).
struct timeLimits {
  std::chrono::milliseconds headers{10000};  // from a request's first byte to the end of its headers
  std::chrono::milliseconds writing{60000};  // writing an answer without any byte taken by the peer
  std::chrono::milliseconds idle{120000};    // a kept connection waiting for its next request
};
struct ScopedTimeLimitsForTests {
  explicit ScopedTimeLimitsForTests(timeLimits t);
  ~ScopedTimeLimitsForTests();
  ScopedTimeLimitsForTests(const ScopedTimeLimitsForTests&) = delete;
  ScopedTimeLimitsForTests& operator=(const ScopedTimeLimitsForTests&) = delete;

 private:
  long long previousHeaders, previousWriting, previousIdle;
};

// Asked, for a request that passed every check on its headers and whose body of
// `length` bytes is still to come, whether to follow that body while it arrives; the
// save it gives reaches the handler as the request's `save`. Nothing: the body is
// read whole first, as for any route.
using followFn = std::function<std::shared_ptr<core::bodySave>(const core::httpRequest& head, std::size_t length)>;

// Exact-path routing; paths that no route claims go to the fallback.
struct router {
  struct entry {
    std::string path;
    core::httpHandler h;
    bool framed = false;  // behind the JSON interface frame: the token is checked before the body is read
    followFn follow;      // when set, may follow the body while it arrives (routeFollowing)
  };
  std::vector<entry> routes;
  core::httpHandler fallback;
  void add(std::string path, core::httpHandler h, bool framed = false);
  const entry* find(const std::string& path) const;
  void dispatch(const core::httpRequest& req, core::httpResponse& res) const;
};

// The clean form of a path ("." and ".." segments and empty segments resolved,
// a trailing slash kept), as the router's redirect uses it.
std::string cleanPath(const std::string& path);

// Registers `h` at `path` on the router, wrapped in the JSON interface core::frame.
void route(router& r, const std::string& path, core::jsonHandler h);
// The same for a route that may follow its body while it arrives (followFn).
void routeFollowing(router& r, const std::string& path, followFn follow, core::jsonHandler h);

// The Host guard in front of a router: only requests with one Host header, equal to
// `address` (the listen address), reach it.
core::httpHandler guard(std::shared_ptr<router> r, std::string address);

// Refuses, with 403 and a text that says so, a request that the browser marks as
// made by any page but the program's own: a Sec-Fetch-Site header other than
// "same-origin" or "none" (in any letter case). Requests without one, from older
// browsers, and the rest go to `h`.
core::httpHandler refuseCrossSite(core::httpHandler h);

// The idle watcher: ends the process once no request came for 45 seconds and no
// long task runs. Never returns.
void watchWindows();

}  // namespace srv
