#include "core/bodysave.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/jsonrules.h"
#include "core/safewrite.h"
#include "platform/filewriter.h"
#include "platform/files.h"

namespace core {

struct bodySave {
  std::string path, tmp;

  // What the server has handed over so far; under mu.
  std::mutex mu;
  std::condition_variable grew;
  // The body's storage, sized once to the whole body and filled by the server; the
  // save holds it, so that the check can read it for as long as it runs.
  std::shared_ptr<const std::string> buffer;
  const char* body = nullptr;
  std::size_t have = 0, total = 0;
  bool allIn = false;
  std::atomic<bool> abandoned{false};  // the request ended before the body was in

  // The check's thread and what only it writes, read once it has been joined.
  std::thread checker;
  std::optional<std::pair<std::size_t, std::size_t>> extent;  // the value, when the fast check is sure of it
  std::optional<plat::fileWriter> file;
  std::string failure;  // the first failed file step

  // Set by followedValue.
  std::optional<std::string_view> value;
  bool committed = false;
  // The data file that the save replaced, let go of with the save itself: after the
  // answer went out, so that freeing a big file's blocks is not part of the save's time.
  plat::heldFile replaced;

  ~bodySave();

  void stopChecking() {
    if (!checker.joinable()) return;
    {
      std::lock_guard l(mu);
      if (!allIn) abandoned = true;
    }
    grew.notify_all();
    checker.join();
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

  // On the check's thread: the value's bytes [from, to), checked, go to the file.
  void write(std::size_t from, std::size_t to) {
    if (abandoned || !failure.empty()) return;
    if (!file) {
      std::string dir = plat::parentPath(path);
      if (!dir.empty()) {
        if (auto r = plat::makeDirs(dir); !r) {
          failure = r.error();
          return;
        }
      }
      // Made new, never opened through a link that someone put at the name.
      auto w = plat::fileWriter::open(tmp, plat::openKind::fresh);
      if (!w) {
        failure = std::move(w.error().text);
        return;
      }
      file.emplace(std::move(*w));
    }
    if (auto r = file->append(std::string_view(body + from, to - from)); !r) {
      failure = r.error();
      dropFile();
    }
  }

  void check() {
    valueFeed feed{[this](std::size_t k) { return waitFor(k); },
                   [this](std::size_t from, std::size_t to) { write(from, to); }};
    extent = firstValueFollowing(body, feed);
  }
};

namespace {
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
  s.grew.notify_one();
  if (s.checker.joinable() || s.allIn) return;
  try {
    s.checker = std::thread([&s] { s.check(); });
  } catch (const std::system_error&) {
    // No thread to be had: the body is checked and written whole once it is in.
  }
}

std::optional<std::string_view> followedValue(bodySave& s) {
  s.stopChecking();
  std::string_view body = s.buffer ? std::string_view(*s.buffer) : std::string_view();
  if (s.extent) {
    s.value = body.substr(s.extent->first, s.extent->second - s.extent->first);
    return s.value;
  }
  // The fast check was not sure (or never ran): the parser decides on the whole body,
  // which is then written whole.
  s.dropFile();
  s.failure.clear();
  s.value = firstValueText(body);
  return s.value;
}

std::expected<void, std::string> commitBodySave(bodySave& s) {
  if (!s.value) return std::unexpected("no value to save for " + s.path);
  if (!s.extent) return writeFileSafe(s.path, *s.value);
  if (!s.failure.empty()) return std::unexpected(s.failure);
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
