/*
 * Fetches a URL with a time limit and a size cap, and turns failures into error texts. One
 * function collects the body and returns its first JSON value; the other passes pieces to the
 * caller's taker as they arrive and returns only how the exchange ended.
 */
#include "site/client.h"

#include "core/appinfo.h"
#include "platform/httpclient.h"

namespace site {

using namespace core;

std::expected<std::string, std::string> getJSONText(const std::string& url) {
  plat::httpClientRequest req;
  req.url = url;
  req.headers = {{"Cache-Control", "no-cache"}};
  req.timeoutMs = 8000;
  req.maxBytes = 1048576;
  req.caFile = siteCA;
  std::string body;
  auto r = plat::httpFetchText(req, body);
  // A truncated body still goes on, as its first JSON value may be complete within the cap.
  if (!r.ok && !r.truncated) return std::unexpected(r.error.empty() ? std::string("no answer") : r.error);
  if (r.status != 200) return std::unexpected("status " + std::to_string(r.status));
  auto first = firstValueText(body);
  if (!first) return std::unexpected("the site's answer is not JSON");
  return std::string(*first);
}

std::expected<siteAnswer, std::string> getBody(const std::string& url, int timeoutMs, std::int64_t maxBytes,
                                               const bodyTaker& take) {
  plat::httpClientRequest req;
  req.url = url;
  req.timeoutMs = timeoutMs;
  req.maxBytes = maxBytes;
  req.caFile = siteCA;
  auto r = plat::httpFetch(
      req,
      [&](std::string_view chunk) {
        take.piece(chunk);
        return true;
      },
      [&](int status, std::int64_t length) {
        take.start(status, length);
        return true;
      });
  // Any other status, such as 404, is a result for the caller to judge.
  if (r.status == 0) return std::unexpected(r.error.empty() ? std::string("no answer") : r.error);
  siteAnswer out;
  out.status = r.status;
  out.whole = r.ok;
  return out;
}

}  // namespace site
