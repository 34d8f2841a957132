#include "document/print.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/folders.h"
#include "core/launch.h"
#include "core/page.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/testseams.h"
#include "storage/safename.h"

namespace doc {

using namespace core;
using steadyClock = std::chrono::steady_clock;

namespace {
// The print-job table and what ages its entries, under one lock.
std::mutex printMu;
std::map<std::string, std::shared_ptr<const job>> jobs;
std::function<steadyClock::time_point()> jobClock;

// The print profile of the browser: a browser refuses a profile that another
// one has open, so PDF runs take their turns.
std::mutex profileMu;

std::mutex limitMu;
std::chrono::milliseconds limitForTests{0};

std::chrono::milliseconds timeLimit() {
  std::lock_guard lock(limitMu);
  return limitForTests.count() > 0 ? limitForTests : pdfTimeLimit;
}

// Counts the program busy for as long as it lives, whichever way the route ends.
struct busyHold {
  busyHold() { setBusy(1); }
  ~busyHold() { setBusy(-1); }
  busyHold(const busyHold&) = delete;
  busyHold& operator=(const busyHold&) = delete;
};

std::string kitAddress(const std::string& id, bool autoPrint) {
  return "http://" + listenAddr + (autoPrint ? "/kit?auto=1&job=" : "/kit?job=") + id;
}

std::optional<std::string> dataOf(const rawJSON& data) {
  if (!data.present) return std::nullopt;
  return data.text;
}
}  // namespace

std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts) {
  std::lock_guard lock(printMu);
  steadyClock::time_point now = jobClock ? jobClock() : steadyClock::now();
  std::erase_if(jobs, [now](const auto& entry) { return now - entry.second->Made > jobLifetime; });
  std::string id = newID();
  jobs[id] = std::make_shared<const job>(job{std::move(data), std::move(parts), now});
  return id;
}

std::shared_ptr<const job> getJob(const std::string& id) {
  std::lock_guard lock(printMu);
  auto it = jobs.find(id);
  return it == jobs.end() ? nullptr : it->second;
}

ScopedJobClockForTests::ScopedJobClockForTests(std::function<steadyClock::time_point()> now) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedJobClockForTests");
    std::lock_guard lock(printMu);
    previous = std::exchange(jobClock, std::move(now));
  }
}

ScopedJobClockForTests::~ScopedJobClockForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(printMu);
      jobClock = std::move(previous);
    }
    plat::seamRestored("ScopedJobClockForTests");
  }
}

ScopedPdfTimeLimitForTests::ScopedPdfTimeLimitForTests(std::chrono::milliseconds limit) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedPdfTimeLimitForTests");
    std::lock_guard lock(limitMu);
    previous = std::exchange(limitForTests, limit);
  }
}

ScopedPdfTimeLimitForTests::~ScopedPdfTimeLimitForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(limitMu);
      limitForTests = previous;
    }
    plat::seamRestored("ScopedPdfTimeLimitForTests");
  }
}

void describe(jsonFields& f, printRequest& r) {
  f("data", r.data);
  f("parts", r.parts);
}

void describe(jsonFields& f, pdfRequest& r) {
  f("name", r.name);
  f("data", r.data);
  f("parts", r.parts);
}

plat::processOptions pdfCommand(const std::string& browser, const std::string& address, const std::string& partFile) {
  plat::processOptions o{.program = browser, .args = plat::appBrowserLeadingArgs(), .hidden = true};
  for (std::string a : {std::string("--headless=new"), std::string("--disable-gpu"), std::string("--no-first-run"),
                        std::string("--no-pdf-header-footer"),
                        // Apart from the window's profile, so a PDF run never meets an open window.
                        "--user-data-dir=" + plat::joinPath(localDir(), "print"),
                        std::string("--run-all-compositor-stages-before-draw"),
                        std::string("--virtual-time-budget=8000"), "--print-to-pdf=" + partFile, address})
    o.args.push_back(std::move(a));
  return o;
}

std::expected<void, std::string> printPDF(const std::string& address, const std::string& path) {
  std::string browser = edgePath();
  if (browser.empty()) return std::unexpected(noEdgeMessage);
  std::string part = path + ".part.pdf";
  std::lock_guard turn(profileMu);
  // A leftover of an earlier run must not pass for this run's file.
  (void)plat::removeFile(part);
  // Whether the browser started and how it ended tell nothing: only its file does.
  auto run = plat::runProcess(pdfCommand(browser, address, part), static_cast<int>(timeLimit().count()));
  auto size = plat::fileSize(part);
  // A browser killed at the time limit may have left half a file.
  if (run.timedOut || !size || *size < pdfMinimumSize) {
    (void)plat::removeFile(part);
    return std::unexpected(pdfFailedMessage);
  }
  if (auto moved = plat::replaceFile(part, path); !moved) {
    (void)plat::removeFile(part);
    return std::unexpected(moved.error());
  }
  return {};
}

void kit(const httpRequest& req, httpResponse& res) {
  auto j = getJob(req.queryValue("job"));
  if (!j) return plainError(res, 404, kitGoneMessage);
  writePage(res, fillPage(appInfo.KitPage, j->Data, j->Parts));
}

routeResult apiPrint(const httpRequest& req) {
  printRequest r;
  if (!readJSON(req, r)) return std::unexpected(badDataMessage);
  std::string address = kitAddress(addJob(dataOf(r.data), std::move(r.parts)), true);
  // The answer does not wait for the window.
  try {
    std::thread([address] { openApp(address, 1000, 800, true); }).detach();
  } catch (const std::system_error&) {
    openApp(address, 1000, 800, true);  // no task to spare: open it from here
  }
  return routeValue{};
}

routeResult apiPDF(const httpRequest& req) {
  pdfRequest r;
  if (!readJSON(req, r)) return std::unexpected(badDataMessage);
  busyHold hold;  // the idle exit waits while the browser works
  std::string id = addJob(dataOf(r.data), std::move(r.parts));
  // Without a browser no name is taken at all.
  if (edgePath().empty()) return std::unexpected(noEdgeMessage);
  // The name is taken at once by an empty file, so a second PDF of the same name
  // made at the same time gets the next free name instead of sharing this one.
  auto path = storage::createFreeFile(outputDir(), storage::safeName(r.name, appInfo.Title), ".pdf", "");
  if (!path) return std::unexpected(pdfFailedMessage);
  if (auto made = printPDF(kitAddress(id, false), *path); !made) {
    // Only the empty file that held the name goes; anything else there is not ours.
    if (!plat::isDirectory(*path) && plat::fileSize(*path) == 0) (void)plat::removeFile(*path);
    return std::unexpected(made.error());
  }
  openFile(*path);
  json::object answer;
  answer["path"] = *path;
  return json::value(std::move(answer));
}

}  // namespace doc
