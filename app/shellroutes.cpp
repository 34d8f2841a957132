#include "app/shellroutes.h"

#include <chrono>
#include <thread>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonfile.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "platform/memory.h"
#include "storage/workdata.h"

namespace app {

using namespace core;

routeResult apiPing(const httpRequest&) { return routeValue{}; }

routeResult apiState(const httpRequest&) {
  Prefs p;
  plat::fileLook look = lookAtPrefs();
  {
    std::lock_guard lock(prefsMu);
    p = loadPrefs(look);
  }
  // The answer is written in one string sized for both files up front: a page's data
  // can be tens of MiB. Each file is embedded as it is (compacted), or as null when it
  // cannot be read or does not hold exactly one JSON value and nothing else.
  auto draft = openKept(storage::draftPath());
  auto data = openKept(storage::dataPath());
  // A data file known to be valid and compact goes out while it is escaped, piece by
  // piece; the rest of the answer is built as its tail.
  bool streamed = data.what == keptFile::known::compact;
  std::string out;
  out.reserve((streamed ? 0 : keptRoom(data)) + keptRoom(draft) + 1024);
  plat::preferLargePages(out.data(), out.capacity());
  if (!streamed) {
    out += "{\"data\":";
    appendKept(out, data);
  }
  out += ",\"docs\":";
  out += quoteJSON(outputDir());
  out += ",\"draft\":";
  appendKept(out, draft);
  out += ",\"folder\":";
  out += quoteJSON(appInfo.Folder);
  out += ",\"prefs\":";
  out += encodeJSON(prefsObject(p));
  out += ",\"version\":";
  out += quoteJSON(appInfo.Version);
  out += '}';
  if (streamed) return streamKept("{\"data\":", std::move(data), std::move(out));
  return jsonText{std::move(out)};
}

routeResult apiAccept(const httpRequest&) {
  std::lock_guard lock(prefsMu);
  Prefs p = loadPrefs();
  p.accepted = true;
  if (auto r = savePrefs(p); !r) return std::unexpected(r.error());
  return routeValue{};
}

jsonHandler apiQuit(std::function<void()> quit) {
  return [quit = std::move(quit)](const httpRequest&) -> routeResult {
    std::thread([quit] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      quit();
    }).detach();
    return routeValue{};
  };
}

}  // namespace app
