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

std::expected<siteAnswer, std::string> getBody(const std::string& url, int timeoutMs, std::int64_t maxBytes,
                                               std::string& body, const bodyWatch& watch) {
  plat::httpClientRequest req;
  req.url = url;
  req.timeoutMs = timeoutMs;
  req.maxBytes = maxBytes;
  req.caFile = siteCA;
  body.clear();
  int status = 0;
  auto r = plat::httpFetch(
      req,
      [&](std::string_view chunk) {
        body.append(chunk);
        if (watch) watch(status, std::string_view(body).substr(body.size() - chunk.size()));
        return true;
      },
      [&](int code, std::int64_t length) {
        status = code;
        // One buffer of the announced size, not one that grows and is copied at
        // each doubling: a catalog is a few MiB.
        if (length > 0) body.reserve(static_cast<size_t>(maxBytes > 0 ? std::min(length, maxBytes) : length));
        return true;
      });
  if (r.status == 0) return std::unexpected(r.error.empty() ? std::string("no answer") : r.error);
  siteAnswer out;
  out.status = r.status;
  out.whole = r.ok;
  return out;
}

}  // namespace site
