#include "site/client.h"

#include <algorithm>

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
  if (!r.ok && !r.truncated) return std::unexpected(r.error.empty() ? std::string("no answer") : r.error);
  if (r.status != 200) return std::unexpected("status " + std::to_string(r.status));
  auto first = firstValueText(body);
  if (!first) return std::unexpected("the site's answer is not JSON");
  return std::string(*first);
}

std::expected<siteBody, std::string> getBody(const std::string& url, int timeoutMs, std::int64_t maxBytes) {
  plat::httpClientRequest req;
  req.url = url;
  req.timeoutMs = timeoutMs;
  req.maxBytes = maxBytes;
  req.caFile = siteCA;
  siteBody out;
  auto r = plat::httpFetch(
      req,
      [&](std::string_view chunk) {
        out.body.append(chunk);
        return true;
      },
      [&](int, std::int64_t length) {
        // One buffer of the announced size, not one that grows and is copied at
        // each doubling: a catalog is a few MiB.
        if (length > 0) out.body.reserve(static_cast<size_t>(maxBytes > 0 ? std::min(length, maxBytes) : length));
        return true;
      });
  if (r.status == 0) return std::unexpected(r.error.empty() ? std::string("no answer") : r.error);
  out.status = r.status;
  out.whole = r.ok;
  return out;
}

}  // namespace site
