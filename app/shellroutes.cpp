#include "app/shellroutes.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonfile.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/knownfolder.h"
#include "platform/memory.h"
#include "platform/stamp.h"
#include "platform/watch.h"
#include "storage/workdata.h"

namespace app {

using namespace core;

routeResult apiPing(const httpRequest&) { return routeValue{}; }

namespace {
// What the state answer takes from files that seldom change (the preferences, the
// output folder, whether the draft and the data file are there at all) as the last
// look found it, with the change watch's count then. While the count and the paths
// stay the same none of it changed, and the answer needs no look at those files: five
// system calls that walk their paths, most of what a request costs besides its
// answer's bytes.
struct stateLooks {
  std::uint64_t count = 0;  // 0: not kept
  std::string key;          // the paths and the folders' inputs it was found for
  Prefs prefs;
  std::string docs;
  bool noDraft = false, noData = false;
};
std::mutex looksMu;  // guards lastLooks
stateLooks lastLooks;
plat::changeWatch stateWatch;

std::string looksKey() {
  return prefsPath() + '\n' + storage::draftPath() + '\n' + storage::dataPath() + '\n' + documentsKey();
}

// Nothing at the path: an open that failed for another reason (out of descriptors,
// say) is not taken for an absent file.
bool absent(const keptFile& f) {
  bool recent = false;
  return !f.file && !plat::stampOf(f.path, recent).exists;
}

// The looks made again, each file watched first so that a change during the looks
// shows at the next request. The output folder's own path comes from a file's text:
// it is watched as it was before the looks, and not kept when the looks found another.
stateLooks lookAgain(std::string key, keptFile& draft, keptFile& data) {
  stateLooks l;
  l.key = std::move(key);
  std::vector<std::string> watched{prefsPath(), storage::draftPath(), storage::dataPath()};
  std::string docsBefore;
  if (!stateWatch.refused) {
    docsBefore = plat::joinPath(documentsDir(), appInfo.Folder);
    watched.push_back(plat::knownFolderSource());
    watched.push_back(docsBefore);
    plat::watchPaths(stateWatch, watched);
  }
  l.count = plat::changeCount(stateWatch);
  plat::fileLook look = lookAtPrefs();
  {
    std::lock_guard lock(prefsMu);
    l.prefs = loadPrefs(look);
  }
  l.docs = outputDir();
  if (l.docs != docsBefore) l.count = 0;
  draft = openKept(storage::draftPath());
  data = openKept(storage::dataPath());
  l.noDraft = absent(draft);
  l.noData = absent(data);
  return l;
}

keptFile openUnlessAbsent(const std::string& path, bool isAbsent) {
  if (!isAbsent) return openKept(path);
  keptFile f;
  f.path = path;
  return f;
}
}  // namespace

routeResult apiState(const httpRequest&) {
  std::string key = looksKey();
  std::uint64_t count = plat::changeCount(stateWatch);
  stateLooks looks;
  {
    std::lock_guard lock(looksMu);
    if (count != 0 && lastLooks.count == count && lastLooks.key == key) looks = lastLooks;
  }
  keptFile draft, data;
  if (looks.count != 0) {
    draft = openUnlessAbsent(storage::draftPath(), looks.noDraft);
    data = openUnlessAbsent(storage::dataPath(), looks.noData);
  } else {
    looks = lookAgain(std::move(key), draft, data);
    std::lock_guard lock(looksMu);
    // A later count than the one kept: an earlier one may have been found by a look
    // that ran alongside and ended after it.
    if (looks.count > lastLooks.count || looks.key != lastLooks.key) lastLooks = looks;
  }
  // The answer is written in one string sized for both files up front: a page's data
  // can be tens of MiB. Each file is embedded as it is (compacted), or as null when it
  // cannot be read or does not hold exactly one JSON value and nothing else.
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
  out += quoteJSON(looks.docs);
  out += ",\"draft\":";
  appendKept(out, draft);
  out += ",\"folder\":";
  out += quoteJSON(appInfo.Folder);
  out += ",\"prefs\":";
  out += encodeJSON(prefsObject(looks.prefs));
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
