// The user's desktop and Documents, and the output folder for saved files.
#pragma once
#include <string>

#include "platform/knownfolder.h"

std::string knownFolder(const std::string& fallback, const plat::folderId& id);
std::string desktopDir();
std::string documentsDir();
// Documents joined with the descriptor's Folder; made (with parents) on every call.
std::string outputDir();
