#include "app/frame.h"

#include <chrono>
#include <thread>

#include "app/appinfo.h"
#include "app/folders.h"
#include "app/prefs.h"
#include "platform/files.h"

bool tokenMatches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Every byte is compared, so the time taken tells nothing about where they differ.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  return diff == 0;
}

httpHandler frame(jsonHandler h) {
  return [h = std::move(h)](const httpRequest& req, httpResponse& res) {
    if (!tokenMatches(req.header("X-Token"), pageToken)) return plainError(res, 403, "forbidden");
    if (req.method != "POST" && req.method != "GET") return plainError(res, 405, "method");
    // A body past the cap was not read to its end; the connection cannot be reused.
    if (req.bodyTooLarge) res.closeAfter = true;
    routeResult r = h(req);
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    if (!r) {
      res.status = 400;
      json::object o;
      o["error"] = r.error();
      res.body = encodeJSON(o) + "\n";
      return;
    }
    res.status = 200;
    if (auto* v = std::get_if<json::value>(&*r)) {
      res.body = encodeJSON(*v) + "\n";
    } else if (auto* t = std::get_if<jsonText>(&*r)) {
      res.body = t->text + "\n";
    } else {
      res.body = "{\"ok\":true}\n";
    }
  };
}

void route(router& r, const std::string& path, jsonHandler h) { r.add(path, frame(std::move(h))); }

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
  std::string draft = embeddedFile(plat::joinPath(configDir(), "draft.json"));
  std::string data = embeddedFile(dataPath());
  std::string out = "{\"data\":" + data + ",\"docs\":" + quoteJSON(outputDir()) + ",\"draft\":" + draft +
                    ",\"folder\":" + quoteJSON(appInfo.Folder) + ",\"prefs\":" + encodeJSON(prefsObject(p)) +
                    ",\"version\":" + quoteJSON(appInfo.Version) + "}";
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
