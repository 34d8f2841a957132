#include "app/shellroutes.h"

#include <chrono>
#include <thread>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "storage/workdata.h"

namespace app {

using namespace core;

routeResult apiPing(const httpRequest&) { return routeValue{}; }

namespace {
// A kept JSON file embedded as it is, or null when it cannot be read or is not JSON.
std::string embeddedFile(const std::string& path) {
  auto text = plat::readFile(path);
  if (!text) return "null";
  // Only a file that holds one JSON value and nothing else counts as valid.
  auto raw = wholeJSONValue(*text);
  if (!raw) return "null";
  return compactJSONText(*raw);
}
}  // namespace

routeResult apiState(const httpRequest&) {
  Prefs p;
  {
    std::lock_guard lock(prefsMu);
    p = loadPrefs();
  }
  std::string draft = embeddedFile(storage::draftPath());
  std::string data = embeddedFile(storage::dataPath());
  std::string docs = quoteJSON(outputDir()), folder = quoteJSON(appInfo.Folder), prefs = encodeJSON(prefsObject(p)),
              version = quoteJSON(appInfo.Version);
  // The two files can be tens of MiB: the answer is put together once, in one piece
  // that also has room for the frame's line end, and then moved on.
  const std::string_view parts[] = {"{\"data\":", data,   ",\"docs\":",   docs,  ",\"draft\":", draft,    ",\"folder\":",
                                    folder,     ",\"prefs\":", prefs, ",\"version\":", version, "}"};
  std::size_t size = 1;
  for (auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (auto part : parts) out.append(part);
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
