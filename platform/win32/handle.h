// The one owner of a Windows kernel handle in the win32 files: closed once, on every path.
#pragma once
#include <windows.h>

#include <utility>

namespace plat {

struct uniqueHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  uniqueHandle() = default;
  explicit uniqueHandle(HANDLE x) : h(x) {}
  uniqueHandle(const uniqueHandle&) = delete;
  uniqueHandle& operator=(const uniqueHandle&) = delete;
  uniqueHandle(uniqueHandle&& o) noexcept : h(std::exchange(o.h, INVALID_HANDLE_VALUE)) {}
  uniqueHandle& operator=(uniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h = std::exchange(o.h, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~uniqueHandle() { reset(); }
  explicit operator bool() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  void reset() {
    if (*this) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

}  // namespace plat
