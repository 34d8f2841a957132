// The HTTPS client: libcurl on Linux, WinHTTP on Windows, behind one interface.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

struct httpClientRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent with POST
  int timeoutMs = 8000;        // for the whole exchange: connect, redirects, body
  std::int64_t maxBytes = -1;  // the sink gets at most this many bytes; -1: no limit
  // PEM file trusted instead of the system store; empty: the system store.
  // Verification is never switched off.
  std::string caFile;
};

struct httpClientResult {
  bool ok = false;             // the exchange finished (any status)
  int status = 0;
  std::int64_t announcedLength = -1;  // Content-Length of the final answer, -1 when none
  std::int64_t received = 0;   // bytes handed to the sink
  bool truncated = false;      // stopped at maxBytes with more to come
  std::string error;           // why it failed, when !ok
};

// Receives the body in pieces; returning false stops the transfer (a failure).
using httpSink = std::function<bool(std::string_view chunk)>;

httpClientResult httpFetch(const httpClientRequest& request, const httpSink& sink);

// Convenience: collects the body into `body`.
httpClientResult httpFetchText(const httpClientRequest& request, std::string& body);

}  // namespace plat
