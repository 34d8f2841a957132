// The catalog parser on any site body, the list's output form, the release order,
// and the hub state's text read and written back.
#include <cstdint>
#include <string>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "core/patterns.h"
#include "fuzzsupport.h"
#include "hub/catalog.h"
#include "hub/catalogread.h"

namespace {

using namespace core;

void checkCatalog(std::string_view body) {
  auto items = hub::parseCatalog(body);
  if (!items) {
    FUZZ_CHECK(items.error() == "bad list", items.error());
    return;
  }
  const auto& pat = patterns();
  static constexpr const char* keys[] = {"id",       "name",  "section", "category", "description", "tags",   "url",
                                         "download", "guide", "icon",    "released", "version",     "windows"};
  for (auto& c : *items) {
    FUZZ_CHECK(boost::regex_match(c.ID, pat.idPattern), c.ID);
    FUZZ_CHECK(c.ID != appInfo.SiteID, c.ID);
    FUZZ_CHECK(!c.Name.empty(), c.ID);
    FUZZ_CHECK(c.Windows == (c.Download && boost::regex_match(c.URL, pat.downloadPattern)), c.URL);
    // One entry in the output form: valid JSON with the thirteen members in field order.
    std::string text = hub::itemJSON(c);
    auto v = wholeJSONValue(text);
    FUZZ_CHECK(v.has_value(), text);
    auto parsed = parseFirstValue(*v);
    FUZZ_CHECK(parsed && parsed->is_object() && parsed->get_object().size() == 13, text);
    size_t k = 0;
    for (auto& m : parsed->get_object()) FUZZ_CHECK(m.key() == keys[k++], text);
    FUZZ_CHECK(parsed->get_object().at("id") == json::value(c.ID), text);
    FUZZ_CHECK(parsed->get_object().at("description") == json::value(c.Description), text);
    FUZZ_CHECK(text.find_first_of("<>&") == std::string::npos, text);
  }
  // The release order: the greater text first, ties in the site's order.
  auto order = hub::releaseOrder(*items);
  FUZZ_CHECK(order.size() == items->size(), "");
  for (size_t i = 1; i < order.size(); ++i) {
    const auto &a = (*items)[order[i - 1]], &b = (*items)[order[i]];
    FUZZ_CHECK(a.Released > b.Released || (a.Released == b.Released && order[i - 1] < order[i]), a.Released);
  }
}

// The walk made while the body arrives (cut in the middle), with its UTF-8 check left
// to the fast check beside it, answers as one walk of the whole with the parser's.
void checkFedWalk(std::string_view body) {
  hub::parsedCatalog whole;
  whole.writeEntries = true;
  whole.body = body;
  bool wholeGood = hub::readCatalogText(whole);
  hub::parsedCatalog fed;
  fed.writeEntries = true;
  fed.body.reserve(body.size());
  hub::catalogFeed walk(fed);
  walk.leaveUTF8Check();
  size_t cut = body.size() / 2;
  fed.body.append(body.substr(0, cut));
  walk.feed(fed.body);
  fed.body.append(body.substr(cut));
  walk.feed(std::string_view(fed.body).substr(cut));
  bool fedGood = walk.finish(firstValueFast(body).has_value());
  FUZZ_CHECK(fedGood == wholeGood, "a fed walk without its UTF-8 check answers otherwise");
  if (wholeGood)
    FUZZ_CHECK(fed.written == whole.written && fed.writtenKept.size() == whole.writtenKept.size(),
               "a fed walk without its UTF-8 check keeps other entries");
}

bool sameHub(const hub::hubData& a, const hub::hubData& b) {
  if (a.Desktop != b.Desktop || a.Fav != b.Fav || a.Installed.size() != b.Installed.size()) return false;
  for (auto i = a.Installed.begin(), j = b.Installed.begin(); i != a.Installed.end(); ++i, ++j) {
    if (i->first != j->first) return false;
    auto &x = i->second, &y = j->second;
    if (x.Version != y.Version || x.File != y.File || x.Name != y.Name || x.At != y.At || x.Desktop != y.Desktop)
      return false;
  }
  return true;
}

// hub.json written back from what was read reads as the same state.
void checkHubState(std::string_view text) {
  hub::hubData h = hub::decodeHub(text);
  std::string written = hub::encodeHub(h);
  FUZZ_CHECK(wholeJSONValue(written).has_value(), written);
  FUZZ_CHECK(sameHub(hub::decodeHub(written), h), written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checkCatalog(body);
  checkFedWalk(body);
  checkHubState(body);
  return 0;
}
