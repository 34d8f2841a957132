#include <windows.h>
#include <process.h>
#include <tlhelp32.h>

#include <memory>

#include "platform/win32/handle.h"
#include "platform/thread.h"

namespace plat {

namespace {
unsigned __stdcall threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}
}  // namespace

bool startThread(std::function<void()> fn, std::size_t stackBytes) {
  auto* arg = new std::function<void()>(std::move(fn));
  // The size is the stack's reservation, not memory committed at once. _beginthreadex
  // (not CreateThread) sets up the C runtime for the thread.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), threadMain, arg,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    delete arg;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(h));
  return true;
}

int threadCount() {
  uniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return -1;
  DWORD self = GetCurrentProcessId();
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap.h, &e); ok; ok = Thread32Next(snap.h, &e))
    if (e.th32OwnerProcessID == self) ++n;
  return n;
}

int openDescriptorCount() {
  DWORD n = 0;
  // A process always holds some handles; Wine answers 0, which tells nothing.
  if (!GetProcessHandleCount(GetCurrentProcess(), &n) || n == 0) return -1;
  return static_cast<int>(n);
}

long raiseDescriptorLimit() { return 1L << 30; }

}  // namespace plat
