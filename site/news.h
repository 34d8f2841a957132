// What the program reads from the maker's site about itself: the newest version
// and short announcements; and the opening of links in the user's browser.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/jsonrules.h"

struct newsAd {
  std::string id, title, text, link, label, until;
};

struct news {
  std::string latest, url, notes;
  bool newer = false;
  std::vector<newsAd> ads;
  bool error = false;
};

// An announcement as the site serves it.
struct centralAd {
  json::value id;
  std::string title, body, text, link, linkText, label, until;
};
void describe(jsonFields& f, centralAd& a);
newsAd ad(const centralAd& a);

// One GET of a site record: 8 s, at most 1 MiB read, status 200 only; the first
// JSON value of the body as its raw text.
std::expected<std::string, std::string> getJSONText(const std::string& url);
// The same, decoded into a record.
template <class R>
std::expected<void, std::string> decodeSiteRecord(const std::expected<std::string, std::string>& text, R& target) {
  if (!text) return std::unexpected(text.error());
  if (!decodeJSON(*text, target)) return std::unexpected("the site's answer has the wrong shape");
  return {};
}
template <class R>
std::expected<void, std::string> getJSON(const std::string& url, R& target) {
  return decodeSiteRecord(getJSONText(url), target);
}

bool newerThan(const std::string& a, const std::string& b);
// The text form of an announcement id (numbers in the shortest form, exponent
// below 1e-4 and from 1e6 on).
std::string idText(const json::value& id);

// Reads one site record: getJSONText unless a test puts another reader in place.
using siteReader = std::function<std::expected<std::string, std::string>(const std::string& url)>;
void setSiteReader(siteReader r);

// From the cache when it is younger than 30 minutes, else from the site.
news fetchNews();
// Builds the news from a site base address (ends in "/"), without the cache.
news buildNews(const std::string& base, const std::string& today, const siteReader& read);
json::value newsValue(const news& n);
void resetNewsCache();

routeResult apiNews(const httpRequest& req);
routeResult apiAdseen(const httpRequest& req);
routeResult apiLink(const httpRequest& req);
void goSite(const httpRequest& req, httpResponse& res);
