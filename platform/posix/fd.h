// The one owner of a file descriptor in the POSIX files: closed once, on every path.
#pragma once
#include <unistd.h>

#include <utility>

namespace plat {

struct uniqueFd {
  int fd = -1;
  uniqueFd() = default;
  explicit uniqueFd(int f) : fd(f) {}
  uniqueFd(const uniqueFd&) = delete;
  uniqueFd& operator=(const uniqueFd&) = delete;
  uniqueFd(uniqueFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  uniqueFd& operator=(uniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~uniqueFd() { reset(); }
  explicit operator bool() const { return fd >= 0; }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Closes now and tells whether the close succeeded (a failed close can mean lost data).
  bool close() { return ::close(std::exchange(fd, -1)) == 0; }
};

}  // namespace plat
