#include <windows.h>

#include "platform/process.h"
#include "platform/removalentry.h"

namespace plat {

namespace {
// reg.exe with its window hidden, waited for; its outcome is not looked at.
void runRegistryTool(std::vector<std::string> args) {
  runProcess({.program = "reg.exe", .args = std::move(args), .hidden = true}, -1);
}
}  // namespace

// One reg.exe run per value, in order, as the list of installed programs has always
// been written: a value that fails does not stop the next.
void writeRemovalEntry(const std::string& key, const std::vector<removalValue>& values) {
  for (auto& v : values) runRegistryTool({"add", key, "/f", "/v", v.name, "/t", v.type, "/d", v.data});
}

void deleteRemovalEntry(const std::string& key) { runRegistryTool({"delete", key, "/f"}); }

std::string removalEntryFile(const std::string&) { return ""; }

}  // namespace plat
