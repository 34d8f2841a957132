#include <windows.h>

#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/steperror.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace plat {

char pathSeparator() { return '\\'; }
std::filesystem::path fsPath(const std::string& path) { return std::filesystem::path(widen(path)); }
std::string fromFsPath(const std::filesystem::path& p) { return narrow(p.wstring()); }

std::string systemErrorText(unsigned long code) { return lastErrorText(code); }
unsigned long lastSystemError() { return GetLastError(); }

namespace {
// Others may keep writing, renaming over or deleting the file while it is read.
HANDLE openForReading(const std::string& path, DWORD flags) {
  return CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

// Reads an opened file to its end.
std::expected<std::string, std::string> readOpened(const uniqueHandle& h, const std::string& path) {
  // The size is known up front: one buffer of that size and one read, instead of a
  // string grown piece by piece (a page's data can be tens of MiB).
  LARGE_INTEGER size{};
  size_t expected = GetFileSizeEx(h.h, &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
  std::string data;
  DWORD failure = 0;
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
        if (!ReadFile(h.h, p + have + got, chunk, &n, nullptr)) failure = GetLastError();
        if (failure || n == 0) break;
        got += n;
      }
      return have + got;
    });
    if (failure) return std::unexpected(stepError("read", path, failure));
    if (data.size() < have + room) break;
    want = data.size();
  }
  return data;
}
}  // namespace

std::expected<std::string, std::string> readFile(const std::string& path) {
  uniqueHandle h(openForReading(path, 0));
  if (!h) return std::unexpected(stepError("open", path, GetLastError()));
  return readOpened(h, path);
}

std::expected<std::string, std::string> readPlainFile(const std::string& path) {
  // A reparse point at the name is opened itself, never followed, and then refused.
  uniqueHandle h(openForReading(path, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h) return std::unexpected(stepError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return std::unexpected(stepError("open", path, GetLastError()));
  constexpr DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & notPlain) != 0 || GetFileType(h.h) != FILE_TYPE_DISK)
    return std::unexpected("open " + path + ": not a plain file");
  return readOpened(h, path);
}

namespace {
// A reparse point at the name is opened itself, never followed, and then refused.
uniqueHandle openPlainForCheck(const std::string& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info) {
  uniqueHandle h(CreateFileW(
      widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  constexpr DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (h && (!GetFileInformationByHandle(h.h, &info) || (info.dwFileAttributes & notPlain) != 0 ||
            GetFileType(h.h) != FILE_TYPE_DISK))
    h.reset();
  return h;
}

std::uint64_t identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) ^
         (static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 48);
}
std::uint64_t modifiedOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
}
}  // namespace

sameFileCheck::sameFileCheck(const std::string& path) : path_(path) {
  BY_HANDLE_FILE_INFORMATION info{};
  uniqueHandle h = openPlainForCheck(path, GENERIC_READ, info);
  if (!h) return;
  size_ = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  identity_ = identityOf(info);
  modified_ = modifiedOf(info);
  auto bytes = readOpened(h, path);
  if (!bytes || bytes->size() != size_) return;
  held_ = std::move(*bytes);
  same_ = true;
}

bool sameFileCheck::readExactly(char* to, std::size_t size) {
  if (size > held_.size() - at_) return false;
  std::memcpy(to, held_.data() + at_, size);
  return true;
}

bool sameFileCheck::markModifiedNow() {
  BY_HANDLE_FILE_INFORMATION info{};
  uniqueHandle h = openPlainForCheck(path_, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, info);
  if (!h || identityOf(info) != identity_ || modifiedOf(info) != modified_) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(h.h, nullptr, nullptr, &now) != 0;
}

void sameFileCheck::close() { std::string().swap(held_); }

bool isPlainFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// MoveFileExW refuses to replace a file that is open without FILE_SHARE_DELETE, and
// Windows gives a replaced file's storage back without holding up the move: no hold.
heldFile holdForReplace(const std::string&) { return {}; }

void heldFile::release() { handle_ = -1; }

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

}  // namespace plat
