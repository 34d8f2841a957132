#include "hub/list.h"

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonwriter.h"
#include "core/safewrite.h"
#include "hub/catalogread.h"
#include "hub/jobs.h"
#include "storage/workdata.h"

namespace hub {

using namespace core;

namespace {

// Room for the answer: every text of the kept entries as it came, the names and
// punctuation of each entry, and the hub's state; escapes may still grow it.
size_t answerSize(const parsedCatalog& p, const std::string& state) {
  size_t n = 256 + state.size() + siteURL.size();
  for (auto& e : p.kept) {
    n += 200;
    for (auto& t : e.text) n += t.size();
    for (size_t i = e.tagsFrom; i < e.tagsTo; ++i) n += p.tags[i].size() + 3;
  }
  return n;
}

}  // namespace

routeResult apiList(const httpRequest&) {
  // What a killed run left behind goes at the next list: the page lists at every start.
  clearLeftoverDownloads();
  clearLeftoverTemps(configDir());
  clearLeftoverTemps(storage::backupDir());
  parsedCatalog parsed;
  bool live = false;
  std::string at;
  if (!readCatalog(parsed, live, at)) return std::unexpected(noListMessage);
  hubData h = readHub();
  std::string installedJSON = hubStateJSON(h.Installed);

  std::string out;
  out.reserve(answerSize(parsed, installedJSON) + 1);  // and the frame's line end
  jsonWriter w(out);
  w.beginObject().key("list").beginArray();
  for (size_t i : releaseOrderOf(parsed)) appendEntry(w, parsed, parsed.kept[i]);
  w.endArray().boolean("live", live).text("at", at).key("installed").raw(installedJSON);
  w.boolean("desktop", h.Desktop).key("fav").beginObject();
  for (auto& [id, on] : h.Fav) w.boolean(id, on);
  w.endObject().text("site", siteURL).endObject();
  return jsonText{std::move(out)};
}

}  // namespace hub
