#include <windows.h>

#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

#include <algorithm>

namespace plat {

char pathSeparator() { return '\\'; }
std::filesystem::path fsPath(const std::string& path) { return std::filesystem::path(widen(path)); }
std::string fromFsPath(const std::filesystem::path& p) { return narrow(p.wstring()); }

static bool writeAll(HANDLE h, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(h, p, chunk, &wrote, nullptr)) return false;
    p += wrote;
    left -= wrote;
  }
  return true;
}

// Every failure names its step and path: "write C:\\x\\data.json.tmp: There is not enough space on the disk."
static std::string stepError(const char* step, const std::string& path, DWORD e) {
  return std::string(step) + " " + path + ": " + lastErrorText(e);
}

std::expected<std::string, std::string> readFile(const std::string& path) {
  // Others may keep writing, renaming over or deleting the file while it is read.
  uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return std::unexpected("cannot open " + path);
  // The size is known up front: one buffer of that size and one read, instead of a
  // string grown piece by piece (a page's data can be tens of MiB).
  LARGE_INTEGER size{};
  size_t expected = GetFileSizeEx(h.h, &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
  std::string data;
  bool failed = false;
  // Read until the end, not just the size seen: the file may grow meanwhile.
  size_t want = expected + 1;
  for (;;) {
    size_t have = data.size();
    size_t room = std::max<size_t>(want, 64 * 1024);
    data.resize_and_overwrite(have + room, [&](char* p, size_t) {
      size_t got = 0;
      while (got < room) {
        DWORD chunk = room - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room - got);
        DWORD n = 0;
        if (!ReadFile(h.h, p + have + got, chunk, &n, nullptr)) failed = true;
        if (failed || n == 0) break;
        got += n;
      }
      return have + got;
    });
    if (failed) return std::unexpected("cannot read " + path);
    if (data.size() < have + room) break;
    want = data.size();
  }
  return data;
}

// The steps after the open, each told apart: write, force to the disk, close.
static std::expected<void, std::string> writeOpened(uniqueHandle& h, const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path));
  if (!writeAll(h.h, content)) return std::unexpected(stepError("write", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path));
  if (!FlushFileBuffers(h.h)) return std::unexpected(stepError("flush", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("close", path));
  h.reset();
  return {};
}

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(stepError("open", path, GetLastError()));
  return writeOpened(h, path, content);
}

// FILE_FLAG_OPEN_REPARSE_POINT besides CREATE_NEW: a reparse point at the name is
// never followed, whatever the file system makes of a new file.
static HANDLE createNew(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::expected<void, std::string> writeNewFileDurable(const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  std::wstring wpath = widen(path);
  uniqueHandle h(createNew(wpath));
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
      // DeleteFileW takes the name itself away, a symbolic link too; a folder stays and fails below.
      (void)DeleteFileW(wpath.c_str());
      h = uniqueHandle(createNew(wpath));
    }
  }
  if (!h) return std::unexpected(stepError("open", path, GetLastError()));
  return writeOpened(h, path, content);
}

bool isPlainFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to) {
  if (fileStepFails()) return std::unexpected(injectedFailure("rename", from));
  std::wstring wfrom = widen(from), wto = widen(to);
  // A reader, a virus scanner or the indexer may hold the target open for a moment;
  // Windows then refuses the replace, so it is tried again for about half a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    if (attempt >= 10 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION))
      return std::unexpected(stepError("rename", from + " -> " + to, e));
    Sleep(50);
  }
}

createResult createExclusive(const std::string& path, std::string_view content, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return createResult::failed;
  };
  if (fileStepFails()) return fail(injectedFailure("create", path));
  uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return createResult::exists;
    return fail(stepError("create", path, e));
  }
  if (fileStepFails()) return fail(injectedFailure("write", path));
  if (!writeAll(h.h, content)) return fail(stepError("write", path, GetLastError()));
  if (!FlushFileBuffers(h.h)) return fail(stepError("flush", path, GetLastError()));
  return createResult::created;
}

}  // namespace plat
