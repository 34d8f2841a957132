// Records every launch of the shell launchers instead of starting a program, for
// as long as the recorder lives; the real launcher is back once it goes.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/launch.h"
#include "platform/process.h"

namespace testenv {

struct launchRecorder {
  // `startsOK` decides what each launch reports (true when not given).
  explicit launchRecorder(std::function<bool(const plat::processOptions&)> startsOK = nullptr);
  launchRecorder(const launchRecorder&) = delete;
  launchRecorder& operator=(const launchRecorder&) = delete;

  std::vector<plat::processOptions> launches() const;
  // The last argument of each launch (the address or file opened), or the program when it has none.
  std::vector<std::string> opened() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<plat::processOptions> launches_;
  core::ScopedLaunchFunctionForTests seam_;  // last: it goes first
};

}  // namespace testenv
