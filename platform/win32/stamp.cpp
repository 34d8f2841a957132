#include "platform/stamp.h"
#include "platform/win32/wide.h"

#include <algorithm>

namespace plat {

namespace {
std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

bool isRecent(const fileStamp& s) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ticks(now) - std::max(s.modified, s.changed) < 20'000'000;
}
}  // namespace

fileStamp stampOf(const std::string& path, bool& recent) {
  recent = false;
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &a)) return {};
  // A file put in place by a replace is a new file: its creation time tells it apart.
  fileStamp s{true, static_cast<std::int64_t>((static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow),
              ticks(a.ftLastWriteTime), ticks(a.ftCreationTime), 0};
  recent = isRecent(s);
  return s;
}

stampedFile::~stampedFile() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

stampedFile openStamped(const std::string& path) {
  // Shared for writing and deleting too: a reader must never stop a save's replace.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return stampedFile(reinterpret_cast<std::intptr_t>(h));
}

fileStamp stampOf(const stampedFile& f, bool& recent) {
  recent = false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!f || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(f.handle), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return {};
  // The open file has an identity of its own: its volume and its index there.
  fileStamp s{true,
              static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
              ticks(info.ftLastWriteTime), ticks(info.ftCreationTime),
              (static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 32) ^
                  ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow)};
  recent = isRecent(s);
  return s;
}

std::optional<std::size_t> readSome(const stampedFile& f, char* to, std::size_t size) {
  DWORD n = 0;
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(f.handle), to, want, &n, nullptr)) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace plat
