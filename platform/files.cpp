// The parts of the file facility that std::filesystem serves the same on both builds.
#include "platform/files.h"

#include "platform/failpoint.h"
#include "platform/filewriter.h"
#include "platform/steperror.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace plat {
namespace fs = std::filesystem;

// Turns std::filesystem answers into plain values (false, an empty optional or an error text) and
// builds whole-file writes on fileWriter. Each of those writes opens with its own openKind, then
// runs append, flush and close, stopping at the first failure. makeDirs, removeFile and removeTree
// ask fileStepFails before they touch the disk, so an armed test sees them fail with nothing
// changed; the queries do not ask. A sameFileCheck takes its pieces in file order through compare,
// then one touchIfAllSame.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  char last = out.back();
  if (last != '/' && last != pathSeparator()) out += pathSeparator();
  out += b;
  return out;
}

std::string parentPath(const std::string& path) { return fromFsPath(fsPath(path).parent_path()); }
std::string fileName(const std::string& path) { return fromFsPath(fsPath(path).filename()); }

std::expected<void, std::string> makeDirs(const std::string& path) {
  if (fileStepFails()) return std::unexpected(injectedFailure("make folder", path));
  std::error_code ec;
  fs::create_directories(fsPath(path), ec);
  if (ec && !fs::is_directory(fsPath(path))) return std::unexpected("make folder " + path + ": " + ec.message());
  return {};
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fsPath(path), ec);
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fsPath(path), ec);
  // An empty optional keeps a failed query apart from a file of 0 bytes.
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

static std::int64_t toUnixSeconds(fs::file_time_type t) {
  // file_clock may count from an epoch of its own, so the time is converted before it is counted.
  // The cast then drops the fraction: 1.9 s gives 1.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::optional<std::int64_t> modifiedTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(fsPath(path), ec);
  if (ec) return std::nullopt;
  return toUnixSeconds(t);
}

bool removeFile(const std::string& path) {
  if (fileStepFails()) return false;
  std::error_code ec;
  // A missing file is no error to fs::remove, yet it returns false, so the answer is true only
  // when something was deleted. removeTree differs: a missing path counts as success there.
  return fs::remove(fsPath(path), ec) && !ec;
}

bool removeTree(const std::string& path) {
  if (fileStepFails()) return false;
  std::error_code ec;
  fs::remove_all(fsPath(path), ec);
  return !ec;
}

std::vector<dirEntry> listDir(const std::string& path) {
  std::vector<dirEntry> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error midway ends the loop with the
  // entries found so far.
  for (fs::directory_iterator it(fsPath(path), ec), end; !ec && it != end; it.increment(ec)) {
    dirEntry e;
    e.name = fromFsPath(it->path().filename());
    std::error_code ec2;
    e.directory = it->is_directory(ec2);
    if (!e.directory) {
      auto n = it->file_size(ec2);
      // A size that cannot be read, as for a dangling link, stays 0 and the entry is still listed.
      if (!ec2) e.size = static_cast<std::int64_t>(n);
    }
    auto t = it->last_write_time(ec2);
    if (!ec2) e.modified = toUnixSeconds(t);
    out.push_back(std::move(e));
  }
  return out;
}

void sameFileCheck::compare(std::string_view piece) {
  char from[64 * 1024];
  while (same_ && !piece.empty()) {
    size_t n = std::min(piece.size(), sizeof from);
    // The length test comes first, so a piece running past the file's end is a difference without
    // a read: with 10 bytes in the file and 8 compared, a piece of 3 fails 3 <= 2. While same_
    // holds, at_ never exceeds size_, so the unsigned subtraction cannot wrap.
    same_ = n <= size_ - at_ && readExactly(from, n) && std::memcmp(from, piece.data(), n) == 0;
    at_ += n;
    piece.remove_prefix(n);
  }
}

bool sameFileCheck::touchIfAllSame() {
  // Reaching size_ matters too: 8 matching bytes against a file of 10 are not the same file.
  bool marked = same_ && at_ == size_ && markModifiedNow();
  close();
  // A second call then answers false, and a later compare reads nothing.
  same_ = false;
  return marked;
}

bool touchIfSame(const std::string& path, std::string_view content) {
  sameFileCheck check(path);
  check.compare(content);
  return check.touchIfAllSame();
}

std::string stepError(std::string_view step, const std::string& path, unsigned long code) {
  std::string out(step);
  out += ' ';
  out += path;
  out += ": ";
  out += systemErrorText(code);
  return out;
}

std::expected<fileWriter, std::string> fileWriter::create(const std::string& path) {
  auto w = open(path, openKind::replace);
  if (!w) return std::unexpected(std::move(w.error().text));
  return std::move(*w);
}

void fileWriter::discard() {
  // Closed first, since Windows can refuse to delete a file that is still open.
  release();
  // Straight to the file system: clearing up after a failed step is no step of its own.
  std::error_code ec;
  fs::remove(fsPath(path_), ec);
}

namespace {
// The steps after the open, each told apart: write, force to the disk, close.
std::expected<void, std::string> writeWhole(fileWriter& w, std::string_view content) {
  if (auto r = w.append(content); !r) return r;
  if (auto r = w.flush(); !r) return r;
  // Closed here rather than by the destructor, which would swallow a failure.
  return w.close();
}

// A failed step returns without discard, so a partly written file can stay under the name.
std::expected<void, std::string> openAndWrite(const std::string& path, openKind kind, std::string_view content) {
  auto w = fileWriter::open(path, kind);
  if (!w) return std::unexpected(std::move(w.error().text));
  return writeWhole(*w, content);
}
}  // namespace

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  return openAndWrite(path, openKind::replace, content);
}

std::expected<void, std::string> writeNewFileDurable(const std::string& path, std::string_view content) {
  return openAndWrite(path, openKind::fresh, content);
}

std::expected<createResult, std::string> createExclusive(const std::string& path, std::string_view content) {
  auto w = fileWriter::open(path, openKind::exclusive);
  if (!w) {
    if (w.error().taken) return createResult::exists;
    return std::unexpected(std::move(w.error().text));
  }
  if (auto r = writeWhole(*w, content); !r) {
    // Reached only after this call's own open created the file, so a file that already held the
    // name is never deleted. discard reports nothing; the caller gets the text of the step that
    // failed.
    w->discard();
    return std::unexpected(std::move(r.error()));
  }
  return createResult::created;
}

}  // namespace plat
