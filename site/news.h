// What the program reads from the maker's site about itself: the newest version
// and short announcements; and the opening of links in the user's browser.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/jsonrules.h"
#include "site/client.h"

namespace site {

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
  core::json::value id;
  std::string title, body, text, link, linkText, label, until;
};
void describe(core::jsonFields& f, centralAd& a);
newsAd ad(const centralAd& a);

bool newerThan(const std::string& a, const std::string& b);
// The text form of an announcement id (numbers in the shortest form, exponent
// below 1e-4 and from 1e6 on).
std::string idText(const core::json::value& id);

// The news reads its records with getJSONText unless a test puts another reader in
// place for the object's life (empty: getJSONText). The cached news goes both times.
struct ScopedSiteReaderForTests {
  explicit ScopedSiteReaderForTests(siteReader r);
  ~ScopedSiteReaderForTests();
  ScopedSiteReaderForTests(const ScopedSiteReaderForTests&) = delete;
  ScopedSiteReaderForTests& operator=(const ScopedSiteReaderForTests&) = delete;

 private:
  siteReader previous;
};

// From the cache when it is younger than 30 minutes, else from the site.
news fetchNews();
// Builds the news from a site base address (ends in "/"), without the cache.
news buildNews(const std::string& base, const std::string& today, const siteReader& read);
core::json::value newsValue(const news& n);
void resetNewsCache();

core::routeResult apiNews(const core::httpRequest& req);
core::routeResult apiAdseen(const core::httpRequest& req);
core::routeResult apiLink(const core::httpRequest& req);
void goSite(const core::httpRequest& req, core::httpResponse& res);

}  // namespace site
