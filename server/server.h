// The local HTTP server: listener, Host guard, exact-path router and idle exit.
#pragma once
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
// 10 seconds; nothing else has a time limit. Each request runs on a task of its own.
void serve(const listenerPtr& l, core::httpHandler handler);

// Exact-path routing; paths that no route claims go to the fallback.
struct router {
  std::vector<std::pair<std::string, core::httpHandler>> routes;
  core::httpHandler fallback;
  void add(std::string path, core::httpHandler h);
  void dispatch(const core::httpRequest& req, core::httpResponse& res) const;
};

// The clean form of a path ("." and ".." segments and empty segments resolved,
// a trailing slash kept), as the router's redirect uses it.
std::string cleanPath(const std::string& path);

// Registers `h` at `path` on the router, wrapped in the JSON interface core::frame.
void route(router& r, const std::string& path, core::jsonHandler h);

// The Host guard in front of a router: only requests whose Host header is
// `address` (the listen address) reach it.
core::httpHandler guard(std::shared_ptr<router> r, std::string address);

// The idle watcher: ends the process once no request came for 45 seconds and no
// long task runs. Never returns.
void watchWindows();

}  // namespace srv
