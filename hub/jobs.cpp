#include "hub/jobs.h"

#include <mutex>
#include <thread>

#include "core/activity.h"
#include "core/jsonrules.h"
#include "core/jsonwriter.h"
#include "core/patterns.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "platform/files.h"

namespace hub {

using namespace core;

namespace {

// The jobs by program id; every read or change of the map or a record in it
// happens under jobsMu.
std::mutex jobsMu;
std::map<std::string, progress> installJobs;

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
    p.State = result ? jobState::done : jobState::error;
    if (!result) p.Error = result.error();
  });
}

// Under jobsMu: whether the id's job runs.
bool runningLocked(const std::string& id) {
  auto it = installJobs.find(id);
  return it != installJobs.end() && it->second.State == jobState::down;
}

}  // namespace

std::string_view stateName(jobState s) {
  switch (s) {
    case jobState::down: return "down";
    case jobState::done: return "done";
    case jobState::error: return "error";
  }
  return "error";
}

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

void clearLeftoverDownloads() {
  for (auto& e : plat::listDir(appsDir())) {
    if (!e.directory) continue;
    const std::string dir = programDir(e.name);
    // Under jobsMu, so no job of this id can start and write its .part meanwhile.
    std::lock_guard lock(jobsMu);
    if (runningLocked(e.name)) continue;
    bool removed = false;
    for (auto& f : plat::listDir(dir))
      if (!f.directory && f.name.ends_with(".exe.part"))
        removed = plat::removeFile(plat::joinPath(dir, f.name)) || removed;
    // A first install killed in its download leaves nothing else behind.
    if (removed && plat::listDir(dir).empty()) (void)plat::removeFile(dir);
  }
}

std::string jobsJSON(const std::map<std::string, progress>& jobs) {
  std::string out;
  jsonWriter w(out);
  w.beginObject();
  for (auto& [id, p] : jobs) {
    w.key(id).beginObject().text("state", stateName(p.State)).number("done", p.Done).number("total", p.Total);
    if (!p.Error.empty()) w.text("error", p.Error);
    w.text("name", p.Name).endObject();
  }
  w.endObject();
  return out;
}

routeResult apiInstall(const httpRequest& req) {
  installRequest r;
  if (!readJSON(req, r) || !boost::regex_match(r.id, patterns().idPattern))
    return std::unexpected(invalidRequestMessage);
  {
    std::lock_guard lock(jobsMu);
    if (runningLocked(r.id)) return std::monostate{};
    installJobs[r.id] = progress{};
  }
  // The page's desktop checkbox is remembered even when the job then fails.
  (void)updateHub([&](hubData& h) -> std::expected<void, std::string> {
    h.Desktop = r.desktop;
    return {};
  });
  // Raised before the job's task exists, so the idle exit never sees a job without it.
  setBusy(1);
  try {
    std::thread(runJob, r.id, r.desktop).detach();
  } catch (const std::exception& e) {
    setBusy(-1);
    setJob(r.id, [&](progress& p) {
      p.State = jobState::error;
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
    std::erase_if(installJobs, [](const auto& e) { return e.second.State != jobState::down; });
  }
  return jsonText{jobsJSON(copy)};
}

}  // namespace hub
