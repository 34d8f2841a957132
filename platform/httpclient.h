// The HTTPS client: libcurl on Linux, WinHTTP on Windows, behind one interface.
// Both are loaded on first use, not at start-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

struct httpClientRequest {
  std::string method = "GET";  // GET or POST
  std::string url;             // https (plain http only for in-process test stubs);
                               // a redirect never leads from https to http
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent with POST
  int timeoutMs = 8000;        // for the whole exchange: connect, redirects, body; <= 0: none
  std::int64_t maxBytes = -1;  // the sink gets at most this many bytes; -1: no limit
  // PEM file trusted instead of the system store; empty: the system store.
  // Verification is never switched off.
  std::string caFile;
};

// At most this many redirects are followed; one more fails the exchange.
inline constexpr int httpMaxRedirects = 10;

struct httpClientResult {
  // The final answer arrived and its body was read to its end, to maxBytes, or
  // not at all because the head hook declined it (any status).
  bool ok = false;
  int status = 0;                     // of the final answer; 0 when none arrived
  std::int64_t announcedLength = -1;  // Content-Length of the final answer, -1 when none
  std::int64_t received = 0;          // bytes handed to the sink
  bool truncated = false;             // stopped at maxBytes with more to come (ok stays true)
  std::string error;                  // why it failed, when !ok (for diagnostics, not for the user)
};

// Receives the body in pieces; returning false stops the transfer (a failure).
using httpSink = std::function<bool(std::string_view chunk)>;

// Called once, when the final answer's headers are in and before any body piece,
// with its status and announced length (-1 when none); returning false skips the
// body. Lets a caller show a download's size and keep an error page out of a file.
using httpHeadHook = std::function<bool(int status, std::int64_t announcedLength)>;

httpClientResult httpFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead = {});

// Why the request cannot be sent (method, scheme, header syntax); empty when it can.
// httpFetch refuses such a request before touching the network.
std::string httpRequestProblem(const httpClientRequest& request);
// The transfer itself, per platform (libcurl, WinHTTP), for a request already checked.
httpClientResult platformFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead);

// Tests only: the shared library the Linux client opens instead of libcurl.so.4 for
// the object's life, to see what a machine without it gets (every transfer fails
// with a message naming the library). The Windows client (WinHTTP) ignores it.
struct ScopedHttpLibraryForTests {
  explicit ScopedHttpLibraryForTests(const char* library);
  ~ScopedHttpLibraryForTests();
  ScopedHttpLibraryForTests(const ScopedHttpLibraryForTests&) = delete;
  ScopedHttpLibraryForTests& operator=(const ScopedHttpLibraryForTests&) = delete;

 private:
  const char* previous;
};
// The library put in place by that seam; nullptr: the real one.
const char* httpLibraryInPlace();

// Convenience: collects the body into `body`.
httpClientResult httpFetchText(const httpClientRequest& request, std::string& body);

}  // namespace plat
