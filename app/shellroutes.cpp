#include "app/shellroutes.h"

#include <chrono>
#include <thread>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "storage/workdata.h"

namespace app {

using namespace core;

routeResult apiPing(const httpRequest&) { return routeValue{}; }

namespace {
// A kept JSON file embedded as it is (compacted), or null when it cannot be read or
// does not hold exactly one JSON value and nothing else.
void appendEmbeddedFile(std::string& out, const std::expected<std::string, std::string>& text) {
  if (!text || !appendCompactJSON(out, *text)) out += "null";
}
}  // namespace

routeResult apiState(const httpRequest&) {
  Prefs p;
  plat::fileLook look = lookAtPrefs();
  {
    std::lock_guard lock(prefsMu);
    p = loadPrefs(look);
  }
  // The answer is written in one string sized for both files up front, and each
  // file's text is dropped once it is in: a page's data can be tens of MiB.
  auto draft = plat::readFile(storage::draftPath());
  auto data = plat::readFile(storage::dataPath());
  size_t draftSize = draft ? draft->size() : 0;
  size_t dataSize = data ? data->size() : 0;
  std::string out;
  out.reserve(dataSize + dataSize / 8 + draftSize + draftSize / 8 + 1024);
  plat::preferLargePages(out.data(), out.capacity());
  out += "{\"data\":";
  appendEmbeddedFile(out, data);
  data = {};
  out += ",\"docs\":";
  out += quoteJSON(outputDir());
  out += ",\"draft\":";
  appendEmbeddedFile(out, draft);
  out += ",\"folder\":";
  out += quoteJSON(appInfo.Folder);
  out += ",\"prefs\":";
  out += encodeJSON(prefsObject(p));
  out += ",\"version\":";
  out += quoteJSON(appInfo.Version);
  out += '}';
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
