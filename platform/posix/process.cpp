// Stand-in for CreateProcessW: posix_spawn with an argument vector, never a shell.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace plat {

std::expected<childProcess, std::string> startProcess(const processOptions& o) {
  std::vector<std::string> argStore;
  argStore.reserve(o.args.size() + 1);
  argStore.push_back(o.program);
  for (auto& a : o.args) argStore.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argStore.size() + 1);
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> envMap;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : o.env) envMap[k] = v;
  std::vector<std::string> envStore;
  envStore.reserve(envMap.size());
  for (auto& [k, v] : envMap) envStore.push_back(k + '=' + v);
  std::vector<char*> envp;
  envp.reserve(envStore.size() + 1);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!o.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.workDir.c_str());
  // A log that cannot be opened leaves the output where it was rather than keeping
  // the program from starting.
  int log = o.outputFile.empty() ? -1 : ::open(o.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    posix_spawn_file_actions_adddup2(&fa, log, 1);
    posix_spawn_file_actions_adddup2(&fa, log, 2);
  }
  // Nothing but the standard streams passes to the child: an inherited listener
  // would keep our port taken after we end.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts a process group of its own, so a kill takes its helpers too
  // and a Ctrl-C meant for us does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (log >= 0) ::close(log);
  if (rc != 0) return std::unexpected(std::string(strerror(rc)));
  childProcess c;
  c.handle = pid;
  c.pid = pid;
  return c;
}

std::optional<int> waitProcess(childProcess& c, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(c.pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == c.pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (r < 0 && errno != EINTR) return -1;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (timeoutMs >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The whole group that the child leads, so that its helpers (a browser's renderer
// and GPU processes) end with it; the group's id stays the child's own until it
// is reaped. The child itself too, in case it left the group.
void killProcess(childProcess& c) {
  if (c.pid <= 0) return;
  ::kill(-static_cast<pid_t>(c.pid), SIGKILL);
  ::kill(static_cast<pid_t>(c.pid), SIGKILL);
}

void releaseProcess(childProcess& c) {
  pid_t pid = static_cast<pid_t>(c.pid);
  if (pid <= 0) return;
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  c = {};
}

// waitProcess has reaped it already; another waitpid could reap a stranger.
void closeProcess(childProcess& c) { c = {}; }

}  // namespace plat
