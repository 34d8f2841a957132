// What the program window and the shell launchers do differently per platform:
// where the window's browser is found, which program opens a target, and how a
// file is shown in its folder.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace plat {

// The browser that shows the program window (and makes PDF files): the first
// installed copy, or empty when there is none.
std::string appBrowserPath();
// Arguments this platform's browser needs in front of any others.
std::vector<std::string> appBrowserLeadingArgs();
// The command that opens an address, a file or a folder with the user's default handler.
processOptions openTargetCommand(const std::string& target);
// The command that shows a file, selected, in a window on its folder.
processOptions showInFolderCommand(const std::string& path);

}  // namespace plat
