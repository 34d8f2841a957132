// The site client: reading the maker's site records over https and decoding them.
#pragma once
#include <expected>
#include <functional>
#include <string>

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

// Reads one site record as its raw JSON text (getJSONText, or a stand-in in tests).
using siteReader = std::function<std::expected<std::string, std::string>(const std::string& url)>;

}  // namespace site
