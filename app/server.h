// The local HTTP server: listener, Host guard, exact-path router and idle exit.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/http.h"

// The address the server listens on ("127.0.0.1:<port>"): the only Host header
// that the guard accepts. Set before serving starts, only read afterwards.
extern std::string listenAddr;

struct listener;  // an open listening socket with its I/O context
using listenerPtr = std::shared_ptr<listener>;

// Opens an exclusive listener on 127.0.0.1 (port 0: the system picks one).
std::expected<listenerPtr, std::string> listenLoopback(int port);
int listenerPort(const listenerPtr& l);
// Serves until the listener fails. Reading a request's headers may take at most
// 10 seconds; nothing else has a time limit. Each request runs on a task of its own.
void serve(const listenerPtr& l, httpHandler handler);

// Exact-path routing; paths that no route claims go to the fallback.
struct router {
  std::vector<std::pair<std::string, httpHandler>> routes;
  httpHandler fallback;
  void add(std::string path, httpHandler h);
  void dispatch(const httpRequest& req, httpResponse& res) const;
};

// The clean form of a path ("." and ".." segments and empty segments resolved,
// a trailing slash kept), as the router's redirect uses it.
std::string cleanPath(const std::string& path);

// The guarded handler: the Host guard in front of the router with every route.
httpHandler handler(std::function<void()> quit);
// The guard alone, in front of any router (used by handler and by tests).
httpHandler guard(std::shared_ptr<router> r);

void seen();
void setBusy(int n);
bool busy();
// The idle watcher: ends the process once no request came for 45 seconds and no
// long task runs. Never returns.
void watchWindows();
// Seconds since the last accepted request (monotonic).
double idleSeconds();
