// The site client: reading the maker's site records over https and decoding them.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/jsonrules.h"

namespace site {

// One GET of a site record: 8 s, at most 1 MiB read, status 200 only; the first
// JSON value of the body as its raw text.
std::expected<std::string, std::string> getJSONText(const std::string& url);
// The same, decoded into a record.
template <class R>
std::expected<void, std::string> decodeSiteRecord(const std::expected<std::string, std::string>& text, R& target) {
  if (!text) return std::unexpected(text.error());
  if (!core::decodeJSON(*text, target)) return std::unexpected("the site's answer has the wrong shape");
  return {};
}
template <class R>
std::expected<void, std::string> getJSON(const std::string& url, R& target) {
  return decodeSiteRecord(getJSONText(url), target);
}

// What one GET brought back: the final answer's status, and whether its body was
// read to its end or to the cap, rather than broken off.
struct siteAnswer {
  int status = 0;
  bool whole = false;
};
// Takes a body piece by piece as it arrives, for a caller that follows it meanwhile:
// `start` once the final answer's head is in, with its status and announced length
// (-1 when none), then `piece` for each piece of the body, in order.
struct bodyTaker {
  std::function<void(int status, std::int64_t length)> start;
  std::function<void(std::string_view piece)> piece;
};
// One GET with its own time limit for the whole exchange and a cap on the body (at
// most maxBytes are handed over). An answer whose body broke off still gives what
// was read; only when no answer came at all is the result an error.
std::expected<siteAnswer, std::string> getBody(const std::string& url, int timeoutMs, std::int64_t maxBytes,
                                               const bodyTaker& take);

// Reads one site record as its raw JSON text (getJSONText, or a stand-in in tests).
using siteReader = std::function<std::expected<std::string, std::string>(const std::string& url)>;

}  // namespace site
