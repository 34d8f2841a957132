#include "hub/catalog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/jsonwriter.h"
#include "hub/catalogread.h"
#include "platform/testseams.h"

namespace hub {

namespace {

std::mutex sitesMu;  // a leaf lock: only the two test addresses below
std::string catalogSite, downloadSite;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<catItem> itemsOf(const parsedCatalog& p) {
  std::vector<catItem> items;
  items.reserve(p.kept.size());
  for (auto& e : p.kept) items.push_back(itemOf(p, e));
  return items;
}

// A catItem seen through the views of an entry, to write it as the list does.
parsedCatalog viewsOf(const catItem& c) {
  parsedCatalog p;
  entryView e;
  for (int i = 0; i < catFieldCount; ++i) {
    const catMember& m = catMembers[i];
    if (m.text) e.text[i] = c.*m.text;
    else if (m.flag) e.flag[i] = c.*m.flag;
    else if (c.*m.tags) {
      e.hasTags = true;
      for (auto& t : *(c.*m.tags)) p.tags.push_back(t);
      e.tagsTo = p.tags.size();
    }
  }
  p.kept.push_back(e);
  return p;
}

}  // namespace

catItem itemOf(const parsedCatalog& p, const entryView& e) {
  catItem c;
  for (int i = 0; i < catFieldCount; ++i) {
    const catMember& m = catMembers[i];
    if (m.text) c.*m.text = e.text[i];
    else if (m.flag) c.*m.flag = e.flag[i];
    else if (e.hasTags) c.*m.tags = std::vector<std::string>(p.tags.begin() + e.tagsFrom, p.tags.begin() + e.tagsTo);
  }
  return c;
}

void appendEntry(core::jsonWriter& w, const parsedCatalog& p, const entryView& e) {
  appendEntryText(w.valueOut(), p, e);
}

void appendEntryText(std::string& out, const parsedCatalog& p, const entryView& e) {
  // What comes before each member's value, quoted once: "{"id":", ","name":", ...
  static const std::array<std::string, catFieldCount> before = [] {
    std::array<std::string, catFieldCount> b;
    for (int i = 0; i < catFieldCount; ++i) {
      b[i] = i == 0 ? "{" : ",";
      core::appendQuotedJSON(b[i], catMembers[i].key);
      b[i] += ':';
    }
    return b;
  }();
  for (int i = 0; i < catFieldCount; ++i) {
    const catMember& m = catMembers[i];
    out += before[i];
    if (m.text) core::appendQuotedJSON(out, e.text[i]);
    else if (m.flag) out += e.flag[i] ? "true" : "false";
    else if (!e.hasTags) out += "null";
    else {
      out += '[';
      for (size_t t = e.tagsFrom; t < e.tagsTo; ++t) {
        if (t != e.tagsFrom) out += ',';
        core::appendQuotedJSON(out, p.tags[t]);
      }
      out += ']';
    }
  }
  out += '}';
}

std::uint64_t releaseKey(std::string_view s, size_t at) {
  std::uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = k << 8 | (at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0);
  return k;
}

std::vector<size_t> releaseOrderOf(const parsedCatalog& p) {
  // Dates are sixteen bytes at most, so the two numbers mostly decide: a stable
  // counting sort on each of their sixteen bytes, from the last to the first, the
  // greater byte first (one pass over the entries counts all of them, and a byte that
  // every entry has alike, as most of a date's are, costs no pass). Equal numbers mean
  // that one text is the other followed by zero bytes, or that both are longer: such a
  // run, in the site's order so far, is put in the order of the whole texts (bytes
  // unsigned, like memcmp), equal texts keeping the site's order.
  const std::vector<writtenEntry>& w = p.writtenKept;
  const size_t n = w.size();
  auto byteOf = [&](size_t i, int b) {
    std::uint64_t k = b < 8 ? w[i].high : w[i].low;
    return 255 - static_cast<unsigned>(k >> (8 * (7 - b % 8)) & 0xFF);
  };
  std::vector<std::array<size_t, 257>> counts(16);
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 16; ++b) ++counts[b][byteOf(i, b) + 1];
  std::vector<size_t> order(n), next(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  for (int b = 15; b >= 0; --b) {
    auto& c = counts[b];
    if (std::find(c.begin(), c.end(), n) != c.end()) continue;
    for (size_t v = 1; v < c.size(); ++v) c[v] += c[v - 1];  // c[v]: where the entries with byte v begin
    for (size_t i : order) next[c[byteOf(i, b)]++] = i;
    order.swap(next);
  }
  auto later = [&](size_t a, size_t b) { return w[a].released > w[b].released; };
  for (size_t from = 0; from < n;) {
    size_t to = from + 1;
    bool alike = w[order[from]].released.size() <= 16;
    while (to < n && w[order[to]].high == w[order[from]].high && w[order[to]].low == w[order[from]].low) {
      alike = alike && w[order[to]].released.size() == w[order[from]].released.size();
      ++to;
    }
    if (to - from > 1 && !alike) std::stable_sort(order.begin() + from, order.begin() + to, later);
    from = to;
  }
  return order;
}

std::expected<std::vector<catItem>, std::string> parseCatalog(std::string_view body) {
  parsedCatalog parsed;
  parsed.body = body;
  if (!readCatalogText(parsed)) return std::unexpected("bad list");
  return itemsOf(parsed);
}

catalogRead fetchCatalog() {
  catalogRead out;
  parsedCatalog parsed;
  if (readCatalog(parsed, out.live, out.at)) out.list = itemsOf(parsed);
  return out;
}

std::expected<catItem, std::string> findItem(const std::string& id) {
  parsedCatalog parsed;
  bool live = false;
  std::string at;
  if (readCatalog(parsed, live, at)) {
    for (auto& e : parsed.kept)
      if (e.text[catField(&catItem::ID)] == id) return itemOf(parsed, e);
  }
  return std::unexpected(notInCatalogMessage);
}

std::vector<size_t> releaseOrder(const std::vector<catItem>& list) {
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Byte order: std::string compares its characters as unsigned, like memcmp.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].Released > list[b].Released; });
  return order;
}

void sortByRelease(std::vector<catItem>& list) {
  std::vector<catItem> sorted;
  sorted.reserve(list.size());
  for (size_t i : releaseOrder(list)) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

std::string itemJSON(const catItem& c) {
  std::string out;
  appendItem(out, c);
  return out;
}

void appendItem(std::string& out, const catItem& c) {
  parsedCatalog p = viewsOf(c);
  core::jsonWriter w(out);
  appendEntry(w, p, p.kept[0]);
}

ScopedSiteForTests::ScopedSiteForTests(const std::string& catalogBaseURL, const std::string& downloadBaseURL) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedSiteForTests");
    std::lock_guard lock(sitesMu);
    previousCatalog = std::exchange(catalogSite, trimSlashes(catalogBaseURL));
    previousDownload = std::exchange(downloadSite, trimSlashes(downloadBaseURL));
  }
}

void ScopedSiteForTests::turn(const std::string& catalogBaseURL, const std::string& downloadBaseURL) {
  if constexpr (plat::testSeams) {
    std::lock_guard lock(sitesMu);
    catalogSite = trimSlashes(catalogBaseURL);
    downloadSite = trimSlashes(downloadBaseURL);
  }
}

ScopedSiteForTests::~ScopedSiteForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(sitesMu);
      catalogSite = std::move(previousCatalog);
      downloadSite = std::move(previousDownload);
    }
    plat::seamRestored("ScopedSiteForTests");
  }
}

std::string catalogBase() {
  std::lock_guard lock(sitesMu);
  return catalogSite.empty() ? trimmedSite() : catalogSite;
}

std::string downloadBase() {
  std::lock_guard lock(sitesMu);
  return downloadSite.empty() ? trimmedSite() : downloadSite;
}

}  // namespace hub
