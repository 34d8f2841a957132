#include <windows.h>

#include "platform/files.h"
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

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrorText());
  if (!writeAll(h, content) || !FlushFileBuffers(h)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return std::unexpected(lastErrorText(e));
  }
  CloseHandle(h);
  return {};
}

std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to) {
  std::wstring wfrom = widen(from), wto = widen(to);
  // A reader, a virus scanner or the indexer may hold the target open for a moment;
  // Windows then refuses the replace, so it is tried again for about half a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    if (attempt >= 10 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) return std::unexpected(lastErrorText(e));
    Sleep(50);
  }
}

createResult createExclusive(const std::string& path, std::string_view content, std::string* error) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return createResult::exists;
    if (error) *error = lastErrorText(e);
    return createResult::failed;
  }
  bool ok = writeAll(h, content) && FlushFileBuffers(h);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) {
    if (error) *error = lastErrorText(e);
    return createResult::failed;
  }
  return createResult::created;
}

}  // namespace plat
