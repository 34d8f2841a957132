// Stand-in for MessageBoxW: zenity when it is on the search path and there is a
// display; an information box also goes to standard error, where a start from a
// terminal sees it.
#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/posix/searchpath.h"
#include "platform/process.h"

namespace plat {
namespace {
bool onPath(const std::string& name) { return !findOnPath(name).empty(); }
bool haveDisplay() { return !getEnv("DISPLAY").empty() || !getEnv("WAYLAND_DISPLAY").empty(); }
}  // namespace

void showInfo(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << '\n';  // standard error writes at once
  if (haveDisplay() && onPath("zenity"))
    runProcess({.program = "zenity", .args = {"--info", "--title=" + title, "--text=" + text, "--no-markup"}}, -1);
}

bool askYesNo(const std::string& title, const std::string& text) {
  if (haveDisplay() && onPath("zenity")) {
    auto r = runProcess(
        {.program = "zenity", .args = {"--question", "--title=" + title, "--text=" + text, "--no-markup"}}, -1);
    return r.started && r.exitCode == 0;
  }
  if (::isatty(0) && ::isatty(2)) {
    std::cerr << title << ": " << text << " [y/N] " << std::flush;
    std::string line;
    if (std::getline(std::cin, line)) return line == "y" || line == "Y" || line == "yes";
  }
  return false;
}
}  // namespace plat
