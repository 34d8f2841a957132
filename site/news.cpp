#include "site/news.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "core/appinfo.h"
#include "site/client.h"
#include "core/calendar.h"
#include "core/text.h"
#include "core/launch.h"
#include "core/prefs.h"
#include "platform/httpclient.h"
#include "platform/testseams.h"

namespace site {

using namespace core;

namespace {
constexpr auto cacheLife = std::chrono::minutes(30);
const std::string invalidLink = "קישור לא תקין";

struct versionRecord {
  std::string version, url, notes;
};

struct adsRecord {
  std::vector<centralAd> ads;
};

std::mutex newsMu;
siteReader reader = getJSONText;  // guarded by newsMu
// Both guarded by newsMu, like the reader; cachedAt has meaning only while cached holds a value.
std::optional<news> cached;
std::chrono::steady_clock::time_point cachedAt;

// Stops at the first non-digit, so "12b" gives 12 and "beta" or an empty part gives 0.
int leadingNumber(std::string_view part) {
  int n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 100000000) break;  // far past any real version; keeps the sum in range
  }
  return n;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty string gives one empty part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

void describe(jsonFields& f, versionRecord& v) { f("version", v.version)("url", v.url)("notes", v.notes); }
void describe(jsonFields& f, adsRecord& a) { f("ads", a.ads); }
}  // namespace

void describe(jsonFields& f, centralAd& a) {
  f("id", a.id)("title", a.title)("body", a.body)("text", a.text)("link", a.link)("linkText", a.linkText)(
      "label", a.label)("until", a.until);
}

// Compares three parts as numbers, so "1.10" is newer than "1.9". A missing part counts as 0,
// which makes "1.2" and "1.2.0" equal; a fourth part is ignored.
bool newerThan(const std::string& a, const std::string& b) {
  auto pa = splitDots(a), pb = splitDots(b);
  for (size_t i = 0; i < 3; ++i) {
    int x = i < pa.size() ? leadingNumber(pa[i]) : 0;
    int y = i < pb.size() ? leadingNumber(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string idText(const json::value& id) {
  switch (id.kind()) {
    case json::kind::null: return "";
    case json::kind::string: return trimUnicodeSpace(id.get_string());
    case json::kind::bool_: return id.get_bool() ? "true" : "false";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: {
      double d = id.to_number<double>();
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
      std::string sci(buf, r.ptr);
      size_t e = sci.find('e');
      int exp = std::atoi(sci.c_str() + e + 1);
      // Example: 1234567 becomes "1.234567e+06", with at least two exponent digits, while 123456
      // has exponent 5 and stays "123456". The text must stay stable, since seen announcements are
      // matched by it.
      if (exp < -4 || exp >= 6) {
        std::string mant = sci.substr(0, e);
        std::string digits = std::to_string(std::abs(exp));
        if (digits.size() < 2) digits = "0" + digits;
        return mant + "e" + (exp < 0 ? "-" : "+") + digits;
      }
      r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    default: return encodeJSON(id);
  }
}

newsAd ad(const centralAd& a) {
  newsAd n;
  n.id = idText(a.id);
  n.title = a.title;
  n.link = a.link;
  n.until = a.until;
  // The body wins over the text, and likewise linkText over label; the second is used only when
  // the first is empty.
  n.text = !a.body.empty() ? a.body : a.text;
  n.label = !a.linkText.empty() ? a.linkText : a.label;
  return n;
}

news buildNews(const std::string& base, const std::string& day, const siteReader& read) {
  news n;
  const std::string root = base + "apps/" + appInfo.SiteID;
  versionRecord v;
  // A failed version record sets the error flag but does not stop the announcements from being
  // read.
  if (auto r = decodeSiteRecord(read(root + "/version.json"), v); !r) {
    n.error = true;
  } else {
    n.latest = v.version;
    n.notes = v.notes;
    n.url = v.url.starts_with("https://") ? v.url : siteURL;
    n.newer = newerThan(v.version, appInfo.Version);
  }
  std::vector<centralAd> list;
  if (auto raw = read(root + "/ads.json")) {
    adsRecord rec;
    // Without entries under "ads", the same text is decoded again as one bare announcement; a
    // blank result is dropped in the loop below.
    if (decodeJSON(*raw, rec) && !rec.ads.empty()) {
      list = std::move(rec.ads);
    } else {
      centralAd single;
      if (decodeJSON(*raw, single)) list.push_back(std::move(single));
    }
  }
  for (auto& c : list) {
    newsAd a = ad(c);
    if (a.text.empty() && a.title.empty()) continue;
    // Compared as text, which follows the calendar only if both dates are written year first with
    // fixed widths. An announcement still shows on its until day.
    if (!a.until.empty() && a.until < day) continue;
    // Gives an announcement without an id something to be remembered by; changing its title or
    // text makes it count as unseen again.
    if (a.id.empty()) a.id = a.title + "|" + a.text;
    if (!a.link.empty() && !a.link.starts_with("https://")) a.link.clear();
    n.ads.push_back(std::move(a));
  }
  return n;
}

// The lock is held through the site reads, so callers arriving meanwhile wait and then share the
// one result. A result with the error flag is cached too.
news fetchNews() {
  std::lock_guard lock(newsMu);
  auto now = std::chrono::steady_clock::now();
  if (cached && now - cachedAt < cacheLife) return *cached;
  news n = buildNews(siteURL, today(), reader);
  cached = n;
  // Read again after the fetch, so the time spent waiting for the site does not shorten the
  // cache's life.
  cachedAt = std::chrono::steady_clock::now();
  return n;
}

void resetNewsCache() {
  std::lock_guard lock(newsMu);
  cached.reset();
}

ScopedSiteReaderForTests::ScopedSiteReaderForTests(siteReader r) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedSiteReaderForTests");
    std::lock_guard lock(newsMu);
    // The replaced reader is kept for the destructor, so nested objects must end in reverse order
    // of their making.
    previous = std::exchange(reader, r ? std::move(r) : siteReader(getJSONText));
    cached.reset();
  }
}

ScopedSiteReaderForTests::~ScopedSiteReaderForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(newsMu);
      reader = std::move(previous);
      cached.reset();
    }
    plat::seamRestored("ScopedSiteReaderForTests");
  }
}

json::value newsValue(const news& n) {
  json::object o;
  o["latest"] = n.latest;
  o["url"] = n.url;
  if (!n.notes.empty()) o["notes"] = n.notes;
  o["newer"] = n.newer;
  json::array ads;
  for (auto& a : n.ads) {
    json::object x;
    x["id"] = a.id;
    if (!a.title.empty()) x["title"] = a.title;
    x["text"] = a.text;
    if (!a.link.empty()) x["link"] = a.link;
    if (!a.label.empty()) x["label"] = a.label;
    if (!a.until.empty()) x["until"] = a.until;
    ads.push_back(std::move(x));
  }
  o["ads"] = std::move(ads);
  if (n.error) o["error"] = true;
  return o;
}

routeResult apiNews(const httpRequest&) {
  news n = fetchNews();
  Prefs p;
  {
    std::lock_guard lock(prefsMu);
    p = loadPrefs();
  }
  // Works on this request's own copy; the cached news keeps the full list.
  std::erase_if(n.ads, [&](const newsAd& a) { return p.seen.contains(a.id); });
  return newsValue(n);
}

namespace {
struct adseenBody {
  std::string id;
};
struct linkBody {
  std::string url;
};
void describe(jsonFields& f, adseenBody& b) { f("id", b.id); }
void describe(jsonFields& f, linkBody& b) { f("url", b.url); }
}  // namespace

routeResult apiAdseen(const httpRequest& req) {
  adseenBody b;
  if (auto r = readJSON(req, b); !r) return std::unexpected(r.error());
  // Held from load to save, so that two requests cannot overwrite each other's changes.
  std::lock_guard lock(prefsMu);
  Prefs p = loadPrefs();
  if (!b.id.empty() && b.id.size() < 80) p.seen[b.id] = true;
  if (auto r = savePrefs(p); !r) return std::unexpected(r.error());
  return routeValue{};
}

routeResult apiLink(const httpRequest& req) {
  linkBody b;
  if (auto r = readJSON(req, b); !r) return std::unexpected(r.error());
  if (!b.url.starts_with("https://")) return std::unexpected(invalidLink);
  openBrowser(b.url);
  return routeValue{};
}

void goSite(const httpRequest&, httpResponse& res) {
  openBrowser(siteURL);
  res.status = 204;
  res.body.clear();
}

}  // namespace site
