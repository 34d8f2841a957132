// The catalog read from the site while it arrives, else from catalog.json.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/appinfo.h"
#include "core/calendar.h"
#include "core/jsonrules.h"
#include "core/safewrite.h"
#include "hub/catalogread.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "site/client.h"

namespace hub {

using namespace core;

namespace {

constexpr int catalogTimeoutMs = 20000;
constexpr std::int64_t catalogMaxBytes = 20971520;  // 20 MiB
// The walker and the checker are woken once this much more of the body has come (and
// at its end): a wake-up costs the receiver a system call and often its processor
// for a while, 170 of them (a piece of 16 KiB each) several ms of a 2.8 MB body.
constexpr size_t wakeEvery = 64 * 1024;

// A live read's body, taken into one buffer of the announced size and walked (and
// set against the stored copy) on a thread of its own while the next pieces
// arrive: the receiving thread only copies them into place, so it keeps pace with
// the site, and once the last byte is in only the end of the walk is left. The
// walk leaves its UTF-8 check to core's fast check, which follows the body on a
// third thread: the two together take about half the time of one validating walk,
// so the walker keeps closer to the last byte. A body without a length, or one
// longer than announced, is walked whole at the end.
struct liveRead {
  parsedCatalog& out;
  catalogFeed walk;
  const std::string cache;
  // Opened once an answer of 200 is in (on Windows it reads the stored copy then,
  // while the body is still on its way, rather than before the request goes out).
  std::optional<plat::sameFileCheck> stored;
  int status = 0;
  bool following = false;  // the walker runs over the buffer of the announced size

  std::mutex mu;  // guards the four below, shared by the receiver, the walker and the checker
  std::condition_variable arrived;
  size_t received = 0;
  size_t wokenAt = 0;  // `received` when the followers were last woken
  bool ended = false;
  std::exception_ptr failure;  // what the walker threw, thrown again after it ends
  std::thread walker, checker;
  // Buffers that the receiver, the walker and the list fill: the checker has their
  // pages backed before it begins (it soon catches up with the body), so that the
  // receiver and the walker do not stop for a page fault at every 4 KiB.
  std::array<std::pair<char*, size_t>, 4> ahead{};
  size_t walked = 0;      // by the walker
  bool utf8Sure = false;  // by the checker: the fast check was sure of the body's first value
  size_t compared = 0;    // with the stored copy while the walker followed

  liveRead(parsedCatalog& p, std::string cachePath) : out(p), walk(p), cache(std::move(cachePath)) {}
  ~liveRead() { stopFollowers(false); }

  void start(int code, std::int64_t length) {
    status = code;
    if (status != 200) return;
    stored.emplace(cache);
    if (length <= 0) return;
    size_t size = static_cast<size_t>(std::min(length, catalogMaxBytes));
    // Every byte is written by a piece before the walker reads it: no zero fill.
    out.body.resize_and_overwrite(size, [](char*, size_t n) { return n; });
    reserveAhead(size);
    // The checker first, so that the walk knows before its first piece whether it
    // makes the UTF-8 check itself (it does when no thread is left for the checker).
    try {
      checker = std::thread([this] { checkPieces(); });
      walk.leaveUTF8Check();
    } catch (const std::system_error&) {}
    try {
      walker = std::thread([this] { walkPieces(); });
      following = true;
    } catch (const std::system_error&) {
      stopFollowers(false);
      out.body.clear();  // no thread: taken as it comes and walked at the end
    }
  }

  // The body, the walk's output as the walk itself reserves it, and the list's spare room.
  void reserveAhead(size_t size) {
    ahead[0] = {out.body.data(), out.body.size()};
    if (!out.writeEntries) return;
    reserveForWalk(out, size);
    out.spare.reserve(out.spareSize);
    ahead[1] = {out.written.data(), out.written.capacity()};
    ahead[2] = {reinterpret_cast<char*>(out.writtenKept.data()), out.writtenKept.capacity() * sizeof(writtenEntry)};
    ahead[3] = {out.spare.data(), out.spare.capacity()};
  }

  void piece(std::string_view chunk) {
    if (status != 200) return;
    if (following && chunk.size() <= out.body.size() - received) {
      std::memcpy(out.body.data() + received, chunk.data(), chunk.size());
      // The stored copy is read and compared here, beside the walker.
      stored->compare(chunk);
      bool wake = false;
      {
        std::lock_guard lock(mu);
        received += chunk.size();
        if (received - wokenAt >= wakeEvery || received == out.body.size()) wake = true, wokenAt = received;
      }
      if (wake) arrived.notify_all();
      return;
    }
    if (following) {
      // Longer than announced: the buffer must grow (and move) with no walker or
      // checker on it; the whole body is walked and checked again at the end.
      stopFollowers();
      following = false;
      out.body.resize(received);
      compared = received;
    }
    out.body.append(chunk);
    received += chunk.size();
  }

  void walkPieces() {
    try {
      for (;;) {
        size_t upTo = 0;
        {
          std::unique_lock lock(mu);
          arrived.wait(lock, [&] { return received > walked || ended; });
          if (received == walked) return;
          upTo = received;
        }
        std::string_view piece(out.body.data() + walked, upTo - walked);
        walk.feed(piece);
        walked = upTo;
      }
    } catch (...) {
      std::lock_guard lock(mu);
      failure = std::current_exception();
    }
  }

  // The fast check over the pieces as they come; its answer counts only for a walk
  // that followed the same buffer to its end (finish() is told).
  void checkPieces() {
    for (auto [data, size] : ahead) plat::prefault(data, size);
    // The buffer is the announced size: once it is full the body is complete for the
    // check, which asks past the end to see it, and so ends beside the last byte, not
    // after the transfer (a longer body stops the checker, and its answer is not used).
    core::valueFeed feed{[this](size_t k) {
                           std::unique_lock lock(mu);
                           arrived.wait(lock, [&] { return received >= k || received == out.body.size() || ended; });
                           return received;
                         },
                         [](size_t, size_t) {}};
    try {
      utf8Sure = core::firstValueFollowing(out.body.data(), feed).has_value();
    } catch (...) {
      utf8Sure = false;  // not sure: the walk is made again with its own check
    }
  }

  // Tells the walker and the checker that no more bytes come, and waits for both.
  void stopFollowers(bool rethrow = true) {
    if (!walker.joinable() && !checker.joinable()) return;
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    arrived.notify_all();
    if (walker.joinable()) walker.join();
    if (checker.joinable()) checker.join();
    if (failure && rethrow) std::rethrow_exception(std::exchange(failure, nullptr));
  }

  // After the last piece: whether the body is a good list.
  bool finish() {
    stopFollowers();
    if (following) out.body.resize(received);  // a body that broke off
    else if (stored) stored->compare(std::string_view(out.body).substr(compared));
    return walk.finish(following && utf8Sure);
  }
};

}  // namespace

bool readCatalog(parsedCatalog& out, bool& live, std::string& at) {
  live = false;
  at.clear();
  std::string url = catalogBase() + "/assets/qv/pages.json?hub=" + appInfo.Version;
  {
    liveRead read(out, catalogCache());
    site::bodyTaker take{[&](int status, std::int64_t length) { read.start(status, length); },
                         [&](std::string_view piece) { read.piece(piece); }};
    auto got = site::getBody(url, catalogTimeoutMs, catalogMaxBytes, take);
    // A body that broke off is no live catalog, even where what came reads as a whole one.
    if (got && got->status == 200 && read.finish() && got->whole) {
      // The site mostly serves what it served last time: then the copy is only marked
      // as read now (its time is the "at" of an offline list), not written and forced
      // to the disk again. Writers of one path are serialised by writeFileSafe, so
      // concurrent reads leave one whole catalog, the one written last.
      if (!read.stored || !read.stored->touchIfAllSame()) (void)writeFileSafe(catalogCache(), out.body);
      live = true;
      at = rfc3339Local(static_cast<std::int64_t>(std::time(nullptr)));
      return true;
    }
  }
  auto text = plat::readFile(catalogCache());
  if (!text) return false;
  out.body = std::move(*text);
  if (!readCatalogText(out)) return false;
  if (auto t = plat::modifiedTime(catalogCache())) at = rfc3339Local(*t);
  return true;
}

}  // namespace hub
