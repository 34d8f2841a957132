#include "hub/install.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/calendar.h"
#include "core/patterns.h"
#include "core/text.h"
#include "hub/shortcuts.h"
#include "platform/filewriter.h"
#include "platform/files.h"
#include "platform/httpclient.h"
#include "platform/install.h"
#include "platform/testseams.h"
#include "storage/safename.h"

namespace hub {

using namespace core;

std::mutex jobsMu;
std::map<std::string, progress> installJobs;

namespace {

constexpr std::int64_t smallestProgram = 102400;  // 100 KiB
std::atomic<std::int64_t> limitForTests{0};
std::atomic<int> timeoutForTests{0};

std::int64_t currentLimit() {
  std::int64_t n = limitForTests.load();
  return n > 0 ? n : downloadLimit;
}

// The one download client of all jobs: 15 minutes for a whole exchange, headers and
// body, redirects followed as the client does (at most 10).
plat::httpClientRequest downloadClient() {
  plat::httpClientRequest r;
  int t = timeoutForTests.load();
  r.timeoutMs = t > 0 ? t : downloadTimeoutMs;
  r.caFile = siteCA;
  return r;
}

struct installRequest {
  std::string id;
  bool desktop = false;
};
void describe(jsonFields& f, installRequest& r) { f("id", r.id)("desktop", r.desktop); }

// Lowers the busy counter that the install handler raised, on every way out.
struct busyLease {
  busyLease() = default;
  busyLease(const busyLease&) = delete;
  busyLease& operator=(const busyLease&) = delete;
  ~busyLease() { setBusy(-1); }
};

void runJob(const std::string& id, bool desktop) {
  busyLease lease;
  std::expected<void, std::string> result;
  try {
    auto item = findItem(id);
    if (!item) {
      result = std::unexpected(item.error());
    } else {
      setJob(id, [&](progress& p) { p.Name = item->Name; });
      result = install(desktop, *item);
    }
  } catch (const std::exception& e) {
    // Nothing may end the process; the page shows what went wrong.
    result = std::unexpected(std::string(e.what()));
  }
  setJob(id, [&](progress& p) {
    if (result) {
      p.State = "done";
    } else {
      p.State = "error";
      p.Error = result.error();
    }
  });
}

void appendProgress(std::string& out, const progress& p) {
  out += "{\"state\":" + quoteJSON(p.State);
  out += ",\"done\":" + std::to_string(p.Done);
  out += ",\"total\":" + std::to_string(p.Total);
  if (!p.Error.empty()) out += ",\"error\":" + quoteJSON(p.Error);
  out += ",\"name\":" + quoteJSON(p.Name);
  out += '}';
}

std::expected<void, std::string> installInto(const std::string& dir, bool desktop, const catItem& item);
std::expected<void, std::string> placeAndRecord(bool desktop, const catItem& item, const std::string& file,
                                                const std::string& target);

}  // namespace

void setJob(const std::string& id, const std::function<void(progress&)>& change) {
  std::lock_guard lock(jobsMu);
  change(installJobs[id]);
}

std::size_t counter::Write(std::string_view chunk) {
  n += static_cast<std::int64_t>(chunk.size());
  std::int64_t now = n;
  setJob(id, [now](progress& p) { p.Done = now; });
  return chunk.size();
}

ScopedDownloadLimitForTests::ScopedDownloadLimitForTests(std::int64_t bytes) : previous(limitForTests.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedDownloadLimitForTests");
    limitForTests = bytes;
  }
}

ScopedDownloadLimitForTests::~ScopedDownloadLimitForTests() {
  if constexpr (plat::testSeams) {
    limitForTests = previous;
    plat::seamRestored("ScopedDownloadLimitForTests");
  }
}

ScopedDownloadTimeoutForTests::ScopedDownloadTimeoutForTests(int ms) : previous(timeoutForTests.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedDownloadTimeoutForTests");
    timeoutForTests = ms;
  }
}

ScopedDownloadTimeoutForTests::~ScopedDownloadTimeoutForTests() {
  if constexpr (plat::testSeams) {
    timeoutForTests = previous;
    plat::seamRestored("ScopedDownloadTimeoutForTests");
  }
}

std::string statusMessage(int status) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "ההורדה לא הצליחה (קוד %d). נסו שוב מאוחר יותר.", status);
  return buf;
}

std::expected<void, std::string> checkExe(const std::string& path, std::int64_t announced) {
  auto size = plat::fileSize(path);
  if (!size) return std::unexpected(notSavedMessage);
  if (announced > 0 && announced != *size) return std::unexpected(incompleteMessage);
  char head[plat::programHeadLength] = {};
  std::streamsize got = 0;
  try {
    std::ifstream in(plat::fsPath(path), std::ios::binary);
    if (!in) return std::unexpected(notSavedMessage);
    in.read(head, sizeof head);
    got = in.gcount();
  } catch (const std::exception&) {
    return std::unexpected(notSavedMessage);
  }
  if (!plat::looksLikeProgram(std::string_view(head, static_cast<size_t>(got))) || *size < smallestProgram)
    return std::unexpected(notProgramMessage);
  return {};
}

bool windowsDeviceName(std::string_view id) {
  for (std::string_view d : {"con", "prn", "aux", "nul"})
    if (id == d) return true;
  // COM0-COM9 and LPT0-LPT9; ids are lower case and hold no superscript digits.
  return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '0' && id[3] <= '9';
}

std::expected<void, std::string> install(bool desktop, const catItem& item) {
  // Windows cannot make a folder of a device's name, in either letter case.
  if (windowsDeviceName(item.ID)) return std::unexpected(noWindowsFileMessage);
  const std::string dir = plat::joinPath(appsDir(), item.ID);
  const bool firstInstall = !plat::fileExists(dir);
  auto result = installInto(dir, desktop, item);
  // A first install that failed takes away the folder it made, unless something
  // stays in it (a .part that could not be put in place, say).
  if (!result && firstInstall && plat::isDirectory(dir) && plat::listDir(dir).empty()) (void)plat::removeFile(dir);
  return result;
}

namespace {

std::expected<void, std::string> installInto(const std::string& dir, bool desktop, const catItem& item) {
  auto fail = [](const std::string& text) -> std::expected<void, std::string> { return std::unexpected(text); };

  boost::smatch m;
  if (!boost::regex_match(item.URL, m, patterns().downloadPattern)) return fail(noWindowsFileMessage);
  std::string base = m[1].str();
  // A Windows device name (CON, NUL, COM1 ...) would send the download to a device.
  if (storage::safeName(base, "") != base) return fail(noWindowsFileMessage);
  const std::string file = base + ".exe";

  if (!plat::makeDirs(dir)) return fail(folderFailedMessage);
  const std::string target = plat::joinPath(dir, file);
  const std::string part = target + ".part";
  const std::string old = target + ".old";

  plat::httpClientRequest req = downloadClient();
  req.url = downloadBase() + "/" + item.URL;
  // The client stops at the limit and says whether more was there, so a body with no
  // announced length that runs past it is told apart from one that ends exactly there.
  req.maxBytes = currentLimit();

  std::optional<plat::fileWriter> out;
  bool cannotCreate = false, writeFailed = false, tooLong = false;
  counter count{item.ID, 0};
  auto onHead = [&](int status, std::int64_t length) {
    if (status != 200) return false;
    setJob(item.ID, [length](progress& p) { p.Total = length; });
    // A file announced longer than the limit would be cut there and refused:
    // it is refused now, without writing the first 400 MiB of it to the disk.
    if (length > req.maxBytes) {
      tooLong = true;
      return false;
    }
    // A leftover goes first, a link put in its place too, so that the download
    // is never written through a link at the ".part" name.
    (void)plat::removeFile(part);
    auto w = plat::fileWriter::create(part);
    if (!w) {
      cannotCreate = true;
      return false;
    }
    out.emplace(std::move(*w));
    return true;
  };
  auto sink = [&](std::string_view chunk) {
    if (!out->append(chunk)) {
      writeFailed = true;
      return false;
    }
    count.Write(chunk);
    return true;
  };
  plat::httpClientResult got = plat::httpFetch(req, sink, onHead);

  if (!out) {
    if (got.status == 0) return fail(noAnswerMessage);
    if (got.status != 200) return fail(statusMessage(got.status));
    if (cannotCreate) return fail(partFailedMessage);
    if (tooLong) return fail(incompleteMessage);
    return fail(cutOffMessage);
  }
  bool copied = got.ok && !writeFailed;
  if (copied && got.truncated) {
    // More than the limit: refused, so there is nothing to force to the disk.
    (void)out->close();
    (void)plat::removeFile(part);
    return fail(incompleteMessage);
  }
  // On the disk before it can take the program's name, so a power loss right after
  // an update cannot leave a torn program in place.
  if (copied && !out->flush()) copied = false;
  if (!out->close()) copied = false;
  if (!copied) {
    (void)plat::removeFile(part);
    return fail(cutOffMessage);
  }
  if (auto ok = checkExe(part, got.announcedLength); !ok) {
    (void)plat::removeFile(part);
    return ok;
  }
  // Startable before it takes the program's name, where files carry a mode for that.
  if (!plat::makeRunnable(part)) {
    (void)plat::removeFile(part);
    return fail(placeFailedMessage);
  }

  // Whatever was left aside last time goes now.
  if (plat::fileExists(old)) (void)plat::removeFile(old);
  // The new copy takes the name in one step wherever it can, so that a crash in
  // the middle never leaves the program missing. Only a running copy on Windows,
  // which cannot be replaced but can be renamed, is set aside first.
  if (!plat::replaceFile(part, target)) {
    if (!plat::fileExists(target)) return fail(placeFailedMessage);  // the .part stays; the next install empties it
    if (!plat::replaceFile(target, old)) {
      (void)plat::removeFile(part);
      return fail(programOpenMessage);
    }
    if (!plat::replaceFile(part, target)) {
      (void)plat::replaceFile(old, target);
      return fail(placeFailedMessage);
    }
    // Fails while the old copy still runs; the next install of the program deletes it.
    (void)plat::removeFile(old);
  }

  return placeAndRecord(desktop, item, file, target);
}

// Writes the program's shortcuts under a name of its own and records the install.
std::expected<void, std::string> placeAndRecord(bool desktop, const catItem& item, const std::string& file,
                                                const std::string& target) {
  hubData before;
  {
    std::lock_guard lock(hubMu);
    before = loadHub();
  }
  shortcutClaim link = claimShortcutName(item.ID, item.Name, before.Installed);
  makeShortcuts(link.name, target, desktop);
  installed rec{item.Version, file, item.Name, today(), desktop, link.name, desktop};
  if (auto prev = before.Installed.find(item.ID); prev != before.Installed.end()) {
    // An update under the same name keeps the desktop shortcut an earlier install
    // made; under a new name (the catalog renamed the program) the old ones go.
    if (core::sameNoCase(shortcutOf(prev->second), link.name)) rec.DesktopShortcut = desktop || ownsDesktopShortcut(prev->second);
    else removeOwnShortcuts(item.ID, before.Installed);
  }

  std::lock_guard lock(hubMu);
  hubData h = loadHub();
  h.Installed[item.ID] = rec;
  return saveHub(h.Installed, h.Desktop, h.Fav);
}

}  // namespace

void clearLeftoverDownloads() {
  for (auto& e : plat::listDir(appsDir())) {
    if (!e.directory) continue;
    const std::string dir = plat::joinPath(appsDir(), e.name);
    // Under jobsMu, so no job of this id can start and write its .part meanwhile.
    std::lock_guard lock(jobsMu);
    auto it = installJobs.find(e.name);
    if (it != installJobs.end() && it->second.State == "down") continue;
    bool removed = false;
    for (auto& f : plat::listDir(dir))
      if (!f.directory && f.name.ends_with(".exe.part")) removed = plat::removeFile(plat::joinPath(dir, f.name)) || removed;
    // A first install killed in its download leaves nothing else behind.
    if (removed && plat::listDir(dir).empty()) (void)plat::removeFile(dir);
  }
}

std::string jobsJSON(const std::map<std::string, progress>& jobs) {
  std::string out = "{";
  bool first = true;
  for (auto& [id, p] : jobs) {
    if (!first) out += ',';
    first = false;
    out += quoteJSON(id);
    out += ':';
    appendProgress(out, p);
  }
  out += '}';
  return out;
}

routeResult apiInstall(const httpRequest& req) {
  installRequest r;
  if (!readJSON(req, r) || !boost::regex_match(r.id, patterns().idPattern)) return std::unexpected(invalidRequestMessage);
  {
    std::lock_guard lock(jobsMu);
    auto it = installJobs.find(r.id);
    if (it != installJobs.end() && it->second.State == "down") return std::monostate{};
    installJobs[r.id] = progress{.State = "down"};
  }
  {
    std::lock_guard lock(hubMu);
    hubData h = loadHub();
    (void)saveHub(h.Installed, r.desktop, h.Fav);
  }
  // Raised before the job's task exists, so the idle exit never sees a job without it.
  setBusy(1);
  try {
    std::thread(runJob, r.id, r.desktop).detach();
  } catch (const std::exception& e) {
    setBusy(-1);
    setJob(r.id, [&](progress& p) {
      p.State = "error";
      p.Error = e.what();
    });
  }
  return std::monostate{};
}

routeResult apiJobs(const httpRequest&) {
  std::map<std::string, progress> copy;
  {
    std::lock_guard lock(jobsMu);
    copy = installJobs;
    std::erase_if(installJobs, [](const auto& e) { return e.second.State != "down"; });
  }
  return jsonText{jobsJSON(copy)};
}

}  // namespace hub
