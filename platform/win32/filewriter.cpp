#include <windows.h>

#include "platform/failpoint.h"
#include "platform/filewriter.h"
#include "platform/win32/wide.h"

namespace plat {

namespace {
std::string stepError(const char* step, const std::string& path, DWORD e) {
  return std::string(step) + " " + path + ": " + lastErrorText(e);
}
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

std::expected<fileWriter, std::string> fileWriter::create(const std::string& path) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  // Others may read the file meanwhile, but nobody may write or delete it under us.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(stepError("open", path, GetLastError()));
  return fileWriter(reinterpret_cast<std::intptr_t>(h), path);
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
    if (!WriteFile(asHandle(handle_), p, piece, &wrote, nullptr)) return std::unexpected(stepError("write", path_, GetLastError()));
    if (wrote == 0) return std::unexpected(stepError("write", path_, ERROR_WRITE_FAULT));
    p += wrote;
    left -= wrote;
  }
  return {};
}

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
