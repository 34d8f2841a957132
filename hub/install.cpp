#include "hub/install.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>

#include "core/appinfo.h"
#include "core/calendar.h"
#include "core/patterns.h"
#include "core/reasons.h"
#include "core/text.h"
#include "hub/shortcuts.h"
#include "platform/filewriter.h"
#include "platform/files.h"
#include "platform/httpclient.h"
#include "platform/programfiles.h"
#include "platform/testseams.h"
#include "storage/safename.h"

namespace hub {

using namespace core;

namespace {

using step = std::expected<void, std::string>;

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

// The message of a failed step, with the system's reason behind it (when it gave
// one) told on standard error: the page shows the message as it stands.
std::unexpected<std::string> failure(const std::string& message, const std::string& id, std::string_view reason) {
  if (!reason.empty()) core::tellReason("install " + id, reason);
  return std::unexpected(message);
}

// The program's file name, from its download path.
std::expected<std::string, std::string> fileNameOf(const catItem& item) {
  boost::smatch m;
  if (!boost::regex_match(item.URL, m, patterns().downloadPattern)) return std::unexpected(noWindowsFileMessage);
  std::string base = m[1].str();
  // A Windows device name (CON, NUL, COM1 ...) would send the download to a device.
  if (storage::safeName(base, "") != base) return std::unexpected(noWindowsFileMessage);
  return base + ".exe";
}

// One download into the ".part" file: the writer once the answer is good, and
// the failure that stopped it before any byte was written.
struct partDownload {
  std::string id, part;
  std::int64_t limit = 0;
  std::optional<plat::fileWriter> out;
  std::string refused;  // set by the head check: the message to answer
  std::string reason;   // the system's reason behind a failed step, when one gave it
  bool writeFailed = false;
  counter count;
  bool cancelled = false;  // stopped because the person asked
};

bool acceptHead(partDownload& d, int status, std::int64_t length) {
  if (status != 200) return false;
  if (stopAsked(d.id)) {
    d.cancelled = true;
    return false;
  }
  setJob(d.id, [length](progress& p) { p.Total = length; });
  // A file announced longer than the limit would be cut there and refused:
  // it is refused now, without writing the first 400 MiB of it to the disk.
  if (length > d.limit) {
    d.refused = incompleteMessage;
    return false;
  }
  // A leftover goes first, a link put in its place too, so that the download
  // is never written through a link at the ".part" name.
  (void)plat::removeFile(d.part);
  auto w = plat::fileWriter::create(d.part);
  if (!w) {
    d.refused = partFailedMessage;
    d.reason = w.error();
    return false;
  }
  d.out.emplace(std::move(*w));
  return true;
}

bool takeChunk(partDownload& d, std::string_view chunk) {
  // Asked to stop: the transfer ends here, and what came so far goes with the .part.
  if (stopAsked(d.id)) {
    d.cancelled = true;
    return false;
  }
  if (auto r = d.out->append(chunk); !r) {
    d.writeFailed = true;
    d.reason = r.error();
    return false;
  }
  d.count.Write(chunk);
  return true;
}

// Streams the program into its ".part" file, forced to the disk; the announced
// length, or the failure's message (no ".part" is left by one).
std::expected<std::int64_t, std::string> download(const catItem& item, const std::string& part) {
  plat::httpClientRequest req = downloadClient();
  req.url = downloadBase() + "/" + item.URL;
  // The client stops at the limit and says whether more was there, so a body with no
  // announced length that runs past it is told apart from one that ends exactly there.
  req.maxBytes = currentLimit();
  partDownload d{item.ID, part, req.maxBytes, {}, {}, {}, false, counter{item.ID, 0}, false};
  plat::httpClientResult got = plat::httpFetch(
      req, [&](std::string_view chunk) { return takeChunk(d, chunk); },
      [&](int status, std::int64_t length) { return acceptHead(d, status, length); });
  if (d.cancelled) {
    if (d.out) (void)d.out->close();
    (void)plat::removeFile(part);
    return std::unexpected(stoppedForCancel);
  }
  if (!d.out) {
    if (got.status == 0) return failure(noAnswerMessage, item.ID, got.error);
    if (got.status != 200) return std::unexpected(statusMessage(got.status));
    if (!d.refused.empty()) return failure(d.refused, item.ID, d.reason);
    return failure(cutOffMessage, item.ID, got.error);
  }
  bool copied = got.ok && !d.writeFailed;
  std::string message = cutOffMessage;
  if (!got.ok && !d.writeFailed) d.reason = got.error;
  // More than the limit is refused, so there is nothing to force to the disk.
  if (copied && got.truncated) copied = false, message = incompleteMessage;
  // On the disk before it can take the program's name, so a power loss right after
  // an update cannot leave a torn program in place.
  else if (copied) {
    if (auto r = d.out->flush(); !r) copied = false, d.reason = r.error();
  }
  if (auto r = d.out->close(); !r) {
    if (copied) d.reason = r.error();  // the first step that failed gives the reason
    copied = false;
  }
  if (!copied) {
    (void)plat::removeFile(part);
    return failure(message, item.ID, d.reason);
  }
  return got.announcedLength;
}

// The new copy takes the name in one step wherever it can, so that a crash in the
// middle never leaves the program missing. Only a running copy on Windows, which
// cannot be replaced but can be renamed, is set aside first.
step putInPlace(const std::string& id, const std::string& part, const std::string& target) {
  const std::string old = target + ".old";
  // Whatever was left aside last time goes now.
  if (plat::fileExists(old)) (void)plat::removeFile(old);
  auto moved = plat::replaceFile(part, target);
  if (moved) return {};
  if (!plat::fileExists(target))
    return failure(placeFailedMessage, id, moved.error());  // the .part stays; the next install empties it
  if (auto aside = plat::replaceFile(target, old); !aside) {
    (void)plat::removeFile(part);
    return failure(programOpenMessage, id, aside.error());
  }
  if (moved = plat::replaceFile(part, target); !moved) {
    (void)plat::replaceFile(old, target);
    return failure(placeFailedMessage, id, moved.error());
  }
  // Fails while the old copy still runs; the next install of the program deletes it.
  (void)plat::removeFile(old);
  return {};
}

// Writes the program's shortcuts under a name of its own and records the install.
step placeAndRecord(bool desktop, const catItem& item, const std::string& file, const std::string& target) {
  hubData before = readHub();
  shortcutClaim link = claimShortcutName(item.ID, item.Name, before.Installed);
  makeShortcuts(link.name, target, desktop);
  installed rec{item.Version, file, item.Name, today(), desktop, link.name, desktop};
  if (auto prev = before.Installed.find(item.ID); prev != before.Installed.end()) {
    // An update under the same name keeps the desktop shortcut an earlier install
    // made; under a new name (the catalog renamed the program) the old ones go.
    if (sameNoCase(shortcutOf(prev->second), link.name))
      rec.DesktopShortcut = desktop || ownsDesktopShortcut(prev->second);
    else removeOwnShortcuts(item.ID, before.Installed);
  }
  return updateHub([&](hubData& h) -> step {
    h.Installed[item.ID] = rec;
    return {};
  });
}

step installInto(const std::string& dir, bool desktop, const catItem& item) {
  auto file = fileNameOf(item);
  if (!file) return std::unexpected(file.error());
  if (auto made = plat::makeDirs(dir); !made) return failure(folderFailedMessage, item.ID, made.error());
  const std::string target = plat::joinPath(dir, *file);
  const std::string part = target + ".part";
  auto announced = download(item, part);
  if (!announced) return std::unexpected(announced.error());
  if (auto ok = checkExe(part, *announced); !ok) {
    (void)plat::removeFile(part);
    return ok;
  }
  // Startable before it takes the program's name, where files carry a mode for that.
  if (auto runnable = plat::makeRunnable(part); !runnable) {
    (void)plat::removeFile(part);
    return failure(placeFailedMessage, item.ID, runnable.error());
  }
  // The last moment a cancel stops the job: from here the new copy takes the old one's
  // place, and the job ends as an install.
  if (stopAsked(item.ID)) {
    (void)plat::removeFile(part);
    return std::unexpected(stoppedForCancel);
  }
  if (auto ok = putInPlace(item.ID, part, target); !ok) return ok;
  return placeAndRecord(desktop, item, *file, target);
}

}  // namespace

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
  } catch (const std::exception&) { return std::unexpected(notSavedMessage); }
  if (!plat::looksLikeProgram(std::string_view(head, static_cast<size_t>(got))) || *size < smallestProgram)
    return std::unexpected(notProgramMessage);
  return {};
}

std::expected<void, std::string> install(bool desktop, const catItem& item) {
  // Windows cannot make a folder of a device's name, in either letter case.
  if (windowsDeviceName(item.ID)) return std::unexpected(noWindowsFileMessage);
  const std::string dir = programDir(item.ID);
  const bool firstInstall = !plat::fileExists(dir);
  auto result = installInto(dir, desktop, item);
  // A first install that failed takes away the folder it made, unless something
  // stays in it (a .part that could not be put in place, say).
  if (!result && firstInstall && plat::isDirectory(dir) && plat::listDir(dir).empty()) (void)plat::removeFile(dir);
  return result;
}

}  // namespace hub
