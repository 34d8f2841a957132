// Plain request and answer records that hide the HTTP library from the routes.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

struct bodySave;  // core/bodysave.h

struct httpRequest {
  std::string method;  // exactly as sent
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  std::string query;   // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool bodyTooLarge = false;  // the body passed the cap and was not read to its end
  bool badTarget = false;     // the path held a bad percent escape (answered 400 after the Host check)

  // The first value of a header, name matched without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  // A query parameter (decoded), empty when absent.
  std::string queryValue(std::string_view name) const;

  // The save that followed the body while it arrived, for a route that asked for one
  // (srv::routeFollowing); it holds that body, and `body` is then empty.
  std::shared_ptr<bodySave> save;
};

struct httpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead of `body`: one stored text shared by every answer
  // that sends it (the hub page), never copied per request.
  std::shared_ptr<const std::string> sharedBody;
  // When set, the body instead of `body`: made piece by piece while it is sent (a state
  // answer of tens of MiB never held whole). `length` bytes in all; each call of `next`
  // puts the following piece in `piece` (empty: the end), or answers false when the
  // body cannot be finished, and the connection is then cut short.
  struct bodyStream {
    size_t length = 0;
    std::function<bool(std::string& piece)> next;
  };
  std::shared_ptr<bodyStream> stream;
  bool closeAfter = false;  // close the connection once the answer is written

  void setHeader(std::string name, std::string value);
  std::string_view bodyText() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
};

using httpHandler = std::function<void(const httpRequest&, httpResponse&)>;

// The plain-text error reply: status, text/plain, nosniff, message and a line feed.
void plainError(httpResponse& res, int status, std::string_view message);

// Percent-decoding of a URL component ("+" stays as it is unless asked).
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace = false);

}  // namespace core
