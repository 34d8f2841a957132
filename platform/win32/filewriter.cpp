#include <windows.h>

#include "platform/failpoint.h"
#include "platform/filewriter.h"
#include "platform/steperror.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace plat {

namespace {
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Others may read the file meanwhile, but nobody may write or delete it under us.
HANDLE createFile(const std::wstring& path, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags,
                     nullptr);
}

bool exists(DWORD e) { return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS; }

// FILE_FLAG_OPEN_REPARSE_POINT opens a link at the name itself, never what it points
// at; the writer then refuses it, so nothing is written where a link leads.
uniqueHandle openReplacing(const std::wstring& path) {
  uniqueHandle h(createFile(path, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h && GetFileInformationByHandle(h.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    h.reset();
    SetLastError(ERROR_CANT_ACCESS_FILE);
  }
  return h;
}

uniqueHandle openByKind(const std::wstring& path, openKind kind) {
  switch (kind) {
    case openKind::replace: return openReplacing(path);
    case openKind::fresh: {
      // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a reparse point at the name is
      // never followed, whatever the file system makes of a new file.
      uniqueHandle h(createFile(path, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT));
      if (h || !exists(GetLastError())) return h;
      // DeleteFileW takes the name itself away, a symbolic link too; a folder stays and fails below.
      (void)DeleteFileW(path.c_str());
      return uniqueHandle(createFile(path, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT));
    }
    case openKind::exclusive: return uniqueHandle(createFile(path, CREATE_NEW, 0));
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return {};
}
}  // namespace

std::expected<fileWriter, openFailure> fileWriter::open(const std::string& path, openKind kind) {
  const char* step = kind == openKind::exclusive ? "create" : "open";
  if (fileStepFails()) return std::unexpected(openFailure{injectedFailure(step, path)});
  uniqueHandle h = openByKind(widen(path), kind);
  if (!h) {
    DWORD e = GetLastError();
    return std::unexpected(openFailure{stepError(step, path, e), kind == openKind::exclusive && exists(e)});
  }
  return fileWriter(reinterpret_cast<std::intptr_t>(std::exchange(h.h, INVALID_HANDLE_VALUE)), path);
}

fileWriter::~fileWriter() { release(); }

void fileWriter::release() {
  if (isOpen()) CloseHandle(asHandle(handle_));
  handle_ = closedHandle;
}

std::expected<void, std::string> fileWriter::append(std::string_view bytes) {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path_));
  if (!isOpen()) return std::unexpected(stepError("write", path_, ERROR_INVALID_HANDLE));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(asHandle(handle_), p, piece, &wrote, nullptr))
      return std::unexpected(stepError("write", path_, GetLastError()));
    if (wrote == 0) return std::unexpected(stepError("write", path_, ERROR_WRITE_FAULT));
    p += wrote;
    left -= wrote;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

std::expected<void, std::string> fileWriter::writeAt(std::int64_t offset, std::string_view bytes) const {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path_));
  if (!isOpen()) return std::unexpected(stepError("write", path_, ERROR_INVALID_HANDLE));
  const char* p = bytes.data();
  size_t left = bytes.size();
  auto at = static_cast<std::uint64_t>(offset);
  while (left > 0) {
    DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    // The offset in the OVERLAPPED record makes this write positional, on a handle
    // opened for ordinary (not overlapped) writes.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD wrote = 0;
    if (!WriteFile(asHandle(handle_), p, piece, &wrote, &where))
      return std::unexpected(stepError("write", path_, GetLastError()));
    if (wrote == 0) return std::unexpected(stepError("write", path_, ERROR_WRITE_FAULT));
    p += wrote;
    at += wrote;
    left -= wrote;
  }
  return {};
}

// The flush writes everything; there is no call that only starts it.
void fileWriter::startWriteBack(std::int64_t, std::int64_t) const {}

std::expected<void, std::string> fileWriter::flush() {
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path_));
  if (!isOpen()) return std::unexpected(stepError("flush", path_, ERROR_INVALID_HANDLE));
  if (!FlushFileBuffers(asHandle(handle_))) return std::unexpected(stepError("flush", path_, GetLastError()));
  return {};
}

std::expected<void, std::string> fileWriter::close() {
  if (!isOpen()) return {};
  if (fileStepFails()) {
    release();
    return std::unexpected(injectedFailure("close", path_));
  }
  HANDLE h = asHandle(handle_);
  handle_ = closedHandle;
  if (!CloseHandle(h)) return std::unexpected(stepError("close", path_, GetLastError()));
  return {};
}

}  // namespace plat
