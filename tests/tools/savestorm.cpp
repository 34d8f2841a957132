// Saves every file the program keeps, all at once and over and over, through the
// program's own save functions, until it is killed:
//
//   savestorm ROUND READY CATALOG1 CATALOG2 CATALOG3 DOWNLOAD1 DOWNLOAD2
//
// prefs.json (savePrefs under prefsMu), hub.json (updateHub under hubMu), data.json
// with its backup and draft.json (the /api/data and /api/draft handlers),
// catalog.json (fetchCatalog from the CATALOG sites in turn) and the program
// "crashed" (install from the DOWNLOAD sites in turn, so that each install swaps
// one program for another). Once every one of them has saved once, it writes the
// file READY. Every value names its round and number and says how long its filler
// is, so that a checker can tell a whole value from a torn one.
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/appinfo.h"
#include "core/http.h"
#include "core/prefs.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "hub/shortcuts.h"
#include "platform/files.h"
#include "storage/workdata.h"
#include "tests/support/toolmain.h"

namespace {

// Lengths of the filler, so that a kill lands in writes of every size.
constexpr std::array<size_t, 4> fillers = {0, 40, 4000, 100000};

std::string rawValue(const std::string& kind, const std::string& round, int i) {
  size_t n = fillers[static_cast<size_t>(i) % fillers.size()] * 2 + 8;
  return "{\"kind\":\"" + kind + "\",\"round\":" + round + ",\"i\":" + std::to_string(i) +
         ",\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(n, static_cast<char>('a' + i % 26)) + "\"}";
}

// A map of one marker "<tag>-<round>-<i>-<n>" and n filler keys "pad-<round>-<i>-<k>".
std::map<std::string, bool> markedMap(const std::string& tag, const std::string& round, int i) {
  size_t n = fillers[static_cast<size_t>(i) % fillers.size()] / 100;
  std::map<std::string, bool> m;
  m[tag + "-" + round + "-" + std::to_string(i) + "-" + std::to_string(n)] = true;
  for (size_t k = 0; k < n; ++k) m["pad-" + round + "-" + std::to_string(i) + "-" + std::to_string(k)] = true;
  return m;
}

core::httpRequest bodyOf(std::string body) {
  core::httpRequest r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

}  // namespace

int toolMain(const std::vector<std::string>& args) {
  if (args.size() != 8) return 2;
  const std::string round = args[1], ready = args[2];
  const std::vector<std::string> catalogs(args.begin() + 3, args.begin() + 6), downloads(args.begin() + 6, args.end());
  core::initProcessValues();
  // Shortcuts are written by PowerShell on Windows; that run is not what this is about.
  hub::ScopedShortcutRunnerForTests runner([](const plat::processOptions&) {});

  // Both bases are set together; each of the two threads that read the site turns its own.
  std::mutex siteMu;
  std::string catalogBase = catalogs[0], downloadBase = downloads[0];
  hub::ScopedSiteForTests site(catalogBase, downloadBase);
  auto turnSite = [&](std::string* which, const std::string& to) {
    std::lock_guard lock(siteMu);
    *which = to;
    site.turn(catalogBase, downloadBase);
  };
  turnSite(&catalogBase, catalogs[0]);

  constexpr int savers = 6;
  std::atomic<int> started{0};
  std::atomic<bool> told{false};
  auto saved = [&](bool& once) {
    if (once) return;
    once = true;
    if (++started == savers && !told.exchange(true)) (void)plat::writeFileDurable(ready, "ready");
  };
  auto loop = [&](auto save) {
    return std::thread([&, save] {
      bool once = false;
      for (int i = 0;; ++i) {
        if (save(i)) saved(once);
        // Out of every lock for a moment, so that the install's own hub.json save
        // is not starved by the loop that saves hub.json without a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  };

  std::vector<std::thread> threads;
  threads.push_back(loop([&](int i) {
    std::lock_guard lock(core::prefsMu);
    return core::savePrefs(core::Prefs{.accepted = i % 2 == 0, .seen = markedMap("p", round, i)}).has_value();
  }));
  threads.push_back(loop([&](int i) {
    return hub::updateHub([&](hub::hubData& h) -> std::expected<void, std::string> {
             h.Desktop = i % 2 == 0;
             h.Fav = markedMap("h", round, i);
             return {};
           })
        .has_value();
  }));
  threads.push_back(loop([&](int i) { return storage::apiData(bodyOf(rawValue("data", round, i))).has_value(); }));
  threads.push_back(loop([&](int i) { return storage::apiDraft(bodyOf(rawValue("draft", round, i))).has_value(); }));
  threads.push_back(loop([&](int i) {
    turnSite(&catalogBase, catalogs[static_cast<size_t>(i) % catalogs.size()]);
    return hub::fetchCatalog().live;
  }));
  threads.push_back(loop([&](int i) {
    turnSite(&downloadBase, downloads[static_cast<size_t>(i) % downloads.size()]);
    hub::catItem item;
    item.ID = "crashed";
    item.Name = "crashed";
    item.URL = "downloads/crashed.exe";
    item.Download = item.Windows = true;
    item.Version = round + "." + std::to_string(i);
    return hub::install(false, item).has_value();
  }));
  for (auto& t : threads) t.join();  // never: the process is killed
  return 0;
}
