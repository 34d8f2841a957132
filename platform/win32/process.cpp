/*
 * Starts child processes, waits for them, kills them and lets go of their handles. startProcess
 * turns its options into a command line, an optional environment block and a full program path,
 * then stores the process handle and id in a childProcess. That handle is what the other calls
 * work on, and it stays open through waiting and killing, so each started child needs
 * releaseProcess or closeProcess at the end.
 */
#include <windows.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace plat {
namespace {
// Case-insensitive names, as Windows compares environment variables.
struct envLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  }
};

std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::wstring, std::wstring, envLess> vars;
  std::vector<std::wstring> drives;  // "=C:=C:\..." entries keep their place in front
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring kv = p;
      size_t eq = kv.find(L'=', 1);
      if (kv[0] == L'=') {
        drives.push_back(kv);
        continue;
      }
      if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  // These come after the inherited variables and so win over them. Names match without case: an
  // extra "PATH" replaces the value of an inherited "Path", while the map keeps the first
  // spelling.
  for (auto& [k, v] : extra) vars[widen(k)] = widen(v);
  std::wstring out;
  for (auto& d : drives) out += d + L'\0';
  for (auto& [k, v] : vars) out += k + L'=' + v + L'\0';
  // The block ends with an empty string, so the last entry is followed by a second null.
  out += L'\0';
  return out;
}
bool isProgramFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up in System32, the Windows folder and then PATH,
// never in our own folder or the current one, where CreateProcessW would look
// first: a rundll32.exe planted next to a downloaded copy of us must not run.
std::wstring resolveProgram(const std::string& program) {
  std::wstring name = widen(program);
  // A name with a separator or a colon is taken as a path and returned without checking that it
  // exists.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::vector<std::wstring> dirs;
  wchar_t buf[MAX_PATH + 1];
  if (UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1); n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  if (UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1); n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  std::wstring path = widen(getEnv("PATH"));
  // For "a;b" start goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (!dir.empty() && dir != L".") dirs.push_back(dir);
    start = end + 1;
  }
  bool hasExt = name.find(L'.') != std::wstring::npos;
  for (auto& d : dirs) {
    std::wstring base = d + (d.back() == L'\\' ? L"" : L"\\") + name;
    if (isProgramFile(base)) return base;
    if (!hasExt && isProgramFile(base + L".exe")) return base + L".exe";
  }
  return {};
}
}  // namespace

std::expected<childProcess, std::string> startProcess(const processOptions& o) {
  std::string line;
  // A raw line is passed on without quoting, but o.program must still be set, as it picks the
  // executable.
  if (!o.rawCommandLine.empty()) {
    line = o.rawCommandLine;
  } else {
    std::vector<std::string> all{o.program};
    all.insert(all.end(), o.args.begin(), o.args.end());
    line = joinCommandLine(all);
  }
  // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
  std::wstring wline = widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (o.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  std::wstring env;
  // With no extra variables the block stays empty and a null pointer is passed, so the child
  // inherits our environment.
  if (!o.env.empty()) env = environmentBlock(o.env);
  std::wstring wdir = widen(o.workDir);
  std::wstring app = resolveProgram(o.program);
  if (app.empty()) return std::unexpected(o.program + ": not found");
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), wline.data(), nullptr, nullptr, FALSE, flags, env.empty() ? nullptr : env.data(),
                      wdir.empty() ? nullptr : wdir.c_str(), &si, &pi))
    return std::unexpected(lastErrorText());
  CloseHandle(pi.hThread);
  childProcess c;
  c.handle = reinterpret_cast<std::intptr_t>(pi.hProcess);
  c.pid = static_cast<int>(pi.dwProcessId);
  return c;
}

std::optional<int> waitProcess(childProcess& c, int timeoutMs) {
  HANDLE h = reinterpret_cast<HANDLE>(c.handle);
  if (!h) return -1;
  DWORD r = WaitForSingleObject(h, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  // No value means the child is still running, and the caller can wait again.
  if (r == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  return static_cast<int>(code);
}

void killProcess(childProcess& c) {
  if (c.handle) TerminateProcess(reinterpret_cast<HANDLE>(c.handle), 1);
}

void releaseProcess(childProcess& c) {
  if (c.handle) CloseHandle(reinterpret_cast<HANDLE>(c.handle));
  c = {};
}

void closeProcess(childProcess& c) { releaseProcess(c); }

}  // namespace plat
