#include <windows.h>

#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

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

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(stepError("open", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path));
  if (!writeAll(h.h, content)) return std::unexpected(stepError("write", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path));
  if (!FlushFileBuffers(h.h)) return std::unexpected(stepError("flush", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("close", path));
  h.reset();
  return {};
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
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path));
  if (!writeAll(h.h, content)) return std::unexpected(stepError("write", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path));
  if (!FlushFileBuffers(h.h)) return std::unexpected(stepError("flush", path, GetLastError()));
  if (fileStepFails()) return std::unexpected(injectedFailure("close", path));
  h.reset();
  return {};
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
