#include "core/bodysave.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/jsonrules.h"
#include "core/safewrite.h"
#include "platform/filewriter.h"
#include "platform/files.h"

namespace core {

namespace {
// A body this long is checked on two threads, each from its own place on, and each
// writing what it has checked at its own place in the file; a shorter one on one.
constexpr std::size_t splitAbove = 1 << 20;
// Written data is handed to the disk in pieces of this size while more arrives, so
// that the final flush has little left to wait for.
constexpr std::int64_t writeBackPiece = 8 << 20;
}  // namespace

struct bodySave {
  std::string path, tmp;

  // What the server has handed over so far, and the split once the scan for it has
  // decided; under mu.
  std::mutex mu;
  std::condition_variable grew;
  // The body's storage, sized once to the whole body and filled by the server; the
  // save holds it, so that the checks can read it for as long as they run.
  std::shared_ptr<const std::string> buffer;
  const char* body = nullptr;
  std::size_t have = 0, total = 0;
  bool allIn = false;
  std::atomic<bool> abandoned{false};  // the request ended before the body was in
  bool splitDecided = false;
  std::optional<valueSplit> split;
  std::size_t scannedTo = 0;  // the scan for the split has looked at the bytes before this

  // The check's threads: the first part (the whole body when it is not split) and the
  // second, which scans for the split and checks from there. What each writes here is
  // read once both have been joined.
  bool splitting = false;  // set before the threads start
  std::thread checker, second;
  std::atomic<std::size_t> firstAt{0};  // how far the first part has checked
  std::optional<followedPart> firstPart;
  std::optional<std::size_t> secondEnd;

  // The temporary file, which both threads write at their own places; opening it and
  // its first failure are under fileMu. It is dropped only once they have been joined.
  std::mutex fileMu;
  std::optional<plat::fileWriter> file;
  std::string failure;
  std::atomic<bool> failed{false};

  // Set by followedValue.
  std::optional<std::pair<std::size_t, std::size_t>> extent;  // the value, when the fast check is sure of it
  std::optional<std::string_view> value;
  bool committed = false;
  // The data file that the save replaced, let go of with the save itself: after the
  // answer went out, so that freeing a big file's blocks is not part of the save's time.
  plat::heldFile replaced;

  ~bodySave();

  void stopChecking() {
    if (!checker.joinable() && !second.joinable()) return;
    {
      std::lock_guard l(mu);
      if (!allIn) abandoned = true;
    }
    grew.notify_all();
    if (checker.joinable()) checker.join();
    if (second.joinable()) second.join();
  }

  // The temporary file goes, whatever state it is in: nothing torn stays behind.
  void dropFile() {
    if (file) file->discard();
    file.reset();
  }

  std::size_t waitFor(std::size_t k) {
    std::unique_lock l(mu);
    grew.wait(l, [&] { return have >= k || allIn || abandoned; });
    // A request that ended early: the check stops where it is.
    return abandoned ? 0 : have;
  }

  plat::fileWriter* openFile() {
    std::lock_guard l(fileMu);
    if (file) return &*file;
    if (failed) return nullptr;
    std::string dir = plat::parentPath(path);
    if (!dir.empty()) {
      if (auto r = plat::makeDirs(dir); !r) {
        failure = r.error();
        failed = true;
        return nullptr;
      }
    }
    // Made new, never opened through a link that someone put at the name.
    auto w = plat::fileWriter::open(tmp, plat::openKind::fresh);
    if (!w) {
      failure = std::move(w.error().text);
      failed = true;
      return nullptr;
    }
    file.emplace(std::move(*w));
    return &*file;
  }

  // On a check's thread: the value's bytes [from, to), checked, go to the file at
  // their place in the value, which begins at `base`. `handed` is where this
  // thread's bytes not yet handed to the disk begin (negative before its first write).
  void write(std::size_t base, std::size_t from, std::size_t to, std::int64_t& handed) {
    if (abandoned || failed) return;
    plat::fileWriter* f = openFile();
    if (!f) return;
    auto at = static_cast<std::int64_t>(from - base);
    if (auto r = f->writeAt(at, std::string_view(body + from, to - from)); !r) {
      std::lock_guard l(fileMu);
      if (!failed) failure = r.error();
      failed = true;
      return;
    }
    auto end = at + static_cast<std::int64_t>(to - from);
    if (handed < 0) handed = at;
    if (end - handed >= writeBackPiece) {
      f->startWriteBack(handed, end - handed);
      handed = end;
    }
  }

  // The first part's wait: for bytes that are in and that the scan has looked at, so
  // that it never reads past a split it does not know of yet.
  std::size_t waitForFirst(std::size_t k) {
    std::unique_lock l(mu);
    grew.wait(l, [&] { return abandoned || ((have >= k || allIn) && (splitDecided || scannedTo >= k)); });
    if (abandoned) return 0;
    return splitDecided ? have : std::min(have, scannedTo);
  }

  const valueSplit* splitKnown() {
    std::lock_guard l(mu);
    return split ? &*split : nullptr;
  }

  // Where the second part should start: halfway between where the first part has come
  // to and the body's end, so that the two end close together (the bytes up to the
  // split are in by the time the scan is there; those after it are still coming).
  bool splitHere(std::size_t at) const { return at >= (total + firstAt.load(std::memory_order_relaxed)) / 2; }

  void checkFirst() {
    std::size_t base = std::string_view::npos;
    std::int64_t handed = -1;
    valueFeed feed{[this](std::size_t k) { return splitting ? waitForFirst(k) : waitFor(k); },
                   [&](std::size_t from, std::size_t to) {
                     if (base == std::string_view::npos) base = from;
                     firstAt.store(to, std::memory_order_relaxed);
                     write(base, from, to, handed);
                   }};
    if (splitting) feed.split = [this] { return splitKnown(); };
    try {
      firstPart = firstValueFollowing(body, feed);
    } catch (const std::exception&) {
      firstPart.reset();  // not sure: the parser decides
    }
  }

  void checkSecond() {
    std::optional<valueSplit> found;
    valueFeed scan{[this](std::size_t k) { return waitFor(k); },
                   [this](std::size_t, std::size_t to) {
                     {
                       std::lock_guard l(mu);
                       scannedTo = to;
                     }
                     grew.notify_all();
                   }};
    try {
      // Never in the first half: the first part has that far to go at least.
      found = findValueSplit(body, total / 2, scan, [this](std::size_t at) { return splitHere(at); });
    } catch (const std::exception&) { found.reset(); }
    {
      // Decided either way: the first part reads no further than the scan until then.
      std::lock_guard l(mu);
      split = found;
      splitDecided = true;
    }
    grew.notify_all();
    if (!found) return;
    std::int64_t handed = -1;
    valueFeed feed{[this](std::size_t k) { return waitFor(k); },
                   [&](std::size_t from, std::size_t to) { write(found->first, from, to, handed); }};
    try {
      secondEnd = firstValueFrom(body, *found, feed);
    } catch (const std::exception&) { secondEnd.reset(); }
  }
};

namespace {
// False when the system has no thread to give.
template <class F>
bool startThread(std::thread& t, F f) {
  try {
    t = std::thread(std::move(f));
    return true;
  } catch (const std::system_error&) { return false; }
}

// Saves followed at once; past that a body is read whole first, so that a crowd of
// unfinished uploads cannot hold a thread and a temporary file each.
constexpr int followedAtOnce = 2;
std::atomic<int> following{0};
}  // namespace

bodySave::~bodySave() {
  stopChecking();
  if (!committed) dropFile();
  releaseTempName(tmp);
  --following;
}

std::shared_ptr<bodySave> followBodySave(const std::string& path) {
  if (++following > followedAtOnce) {
    --following;
    return nullptr;
  }
  auto s = std::make_shared<bodySave>();
  s->path = path;
  s->tmp = claimTempName(path);
  return s;
}

void bodyGrew(bodySave& s, std::shared_ptr<const std::string> body, std::size_t have) {
  {
    std::lock_guard l(s.mu);
    if (!s.buffer) {
      s.buffer = std::move(body);
      s.body = s.buffer->data();
      s.total = s.buffer->size();
    }
    s.have = std::min(have, s.total);
    s.allIn = s.have >= s.total;
  }
  s.grew.notify_all();
  if (s.checker.joinable() || s.allIn) return;
  // Without a second thread one checks the whole; without any, the body is checked and
  // written whole once it is in.
  if (s.total >= splitAbove) s.splitting = startThread(s.second, [&s] { s.checkSecond(); });
  startThread(s.checker, [&s] { s.checkFirst(); });
}

std::optional<std::string_view> followedValue(bodySave& s) {
  s.stopChecking();
  std::string_view body = s.buffer ? std::string_view(*s.buffer) : std::string_view();
  if (auto& a = s.firstPart) {
    // One check's verdict, or two that met at the split in the same state; a value that
    // the first part found ended before a split is not to be trusted.
    if (!a->handedOver && !s.split) s.extent = std::pair{a->first, a->last};
    if (a->handedOver && s.secondEnd) s.extent = std::pair{a->first, *s.secondEnd};
  }
  if (s.extent) {
    s.value = body.substr(s.extent->first, s.extent->second - s.extent->first);
    return s.value;
  }
  // The fast check was not sure (or never ran): the parser decides on the whole body,
  // which is then written whole.
  s.dropFile();
  s.failure.clear();
  s.failed = false;
  s.value = firstValueText(body);
  return s.value;
}

std::expected<void, std::string> commitBodySave(bodySave& s) {
  if (!s.value) return std::unexpected("no value to save for " + s.path);
  if (!s.extent) return writeFileSafe(s.path, *s.value);
  if (s.failed) {
    s.dropFile();
    return std::unexpected(s.failure);
  }
  if (!s.file) return std::unexpected("nothing written for " + s.path);
  auto r = s.file->flush();
  if (r) r = s.file->close();
  if (r) {
    s.replaced = plat::holdForReplace(s.path);
    r = plat::replaceFile(s.tmp, s.path);
  }
  if (!r) {
    s.dropFile();
    return r;
  }
  s.committed = true;
  return {};
}

}  // namespace core
