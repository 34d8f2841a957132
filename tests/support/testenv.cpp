#include "support/testenv.h"

#include <atomic>
#include <filesystem>
#include <string>

#include "core/folders.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"
#include "support/seams.h"

namespace testenv {
namespace {
std::string root;
std::string baseTemp;
// The current profile's Desktop and Documents, for the whole process: never ended,
// so that no other file's statics need to outlive it at exit.
seamSlot<core::ScopedKnownFoldersForTests>& knownFolders = *new seamSlot<core::ScopedKnownFoldersForTests>;

std::string hexRandom() {
  unsigned char b[6];
  plat::randomBytes(b, sizeof b);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}
}  // namespace

bool onWindows() { return plat::pathSeparator() == '\\'; }

void isolateProfile() {
  if (baseTemp.empty()) baseTemp = plat::tempDir();
  // Fixtures take a fresh profile per test; the one before it is done with.
  cleanupProfile();
  root = plat::joinPath(baseTemp, "quorvi-test-" + hexRandom());
  (void)plat::makeDirs(root);
  auto sub = [](const char* name) {
    std::string p = plat::joinPath(root, name);
    (void)plat::makeDirs(p);
    return p;
  };
  std::string home = sub("home");
  plat::setEnv("HOME", home);
  plat::setEnv("USERPROFILE", home);
  plat::setEnv("XDG_CONFIG_HOME", sub("xdg-config"));
  plat::setEnv("XDG_DATA_HOME", sub("xdg-data"));
  plat::setEnv("XDG_CACHE_HOME", sub("xdg-cache"));
  plat::setEnv("XDG_STATE_HOME", sub("xdg-state"));
  plat::setEnv("APPDATA", sub("appdata"));
  plat::setEnv("LOCALAPPDATA", sub("localappdata"));
  std::string tmp = sub("tmp");
  plat::setEnv("TMPDIR", tmp);
  plat::setEnv("TEMP", tmp);
  plat::setEnv("TMP", tmp);
  // Desktop and Documents are the profile's own, whatever the system would answer.
  std::string desktop = plat::joinPath(home, "Desktop"), documents = plat::joinPath(home, "Documents");
  (void)plat::makeDirs(desktop);
  (void)plat::makeDirs(documents);
  knownFolders.set(desktop, documents);
}

void cleanupProfile() {
  if (!root.empty() && plat::getEnv("QUORVI_KEEP_TEST_PROFILE").empty()) plat::removeTree(root);
}

std::string profileRoot() { return root; }

std::string freshDir(const std::string& name) {
  static std::atomic<int> n{0};
  std::string p = plat::joinPath(root, name + "-" + std::to_string(++n));
  (void)plat::makeDirs(p);
  return p;
}

std::string binaryPath(const std::string& relative) {
  std::string p = QUORVI_TEST_BINARY_DIR;
  std::string r = relative;
  if (plat::pathSeparator() == '\\') {
    // The build tree is a Unix path; Wine sees it under Z:.
    p = "Z:" + p;
    for (char& c : p)
      if (c == '/') c = '\\';
    for (char& c : r)
      if (c == '/') c = '\\';
  }
  return plat::joinPath(p, r);
}
}  // namespace testenv
