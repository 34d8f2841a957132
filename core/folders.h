// The per-user folders: configuration (APPDATA), local (LOCALAPPDATA), the user's
// desktop and Documents, and the output folder for saved files.
#pragma once
#include <string>

#include "platform/knownfolder.h"

namespace core {

// APPDATA (or the temporary folder), then the descriptor's Name.
std::string configDir();
// LOCALAPPDATA (or the temporary folder), then the descriptor's Name.
std::string localDir();
std::string knownFolder(const std::string& fallback, const plat::folderId& id);
std::string desktopDir();
// Points the desktop and Documents at folders of a test's own for the object's life
// (under Wine the system's answer is the prefix's folder, shared by every test
// process); empty strings give the system's answer. Not for use while requests run.
struct ScopedKnownFoldersForTests {
  ScopedKnownFoldersForTests(std::string desktop, std::string documents);
  ~ScopedKnownFoldersForTests();
  ScopedKnownFoldersForTests(const ScopedKnownFoldersForTests&) = delete;
  ScopedKnownFoldersForTests& operator=(const ScopedKnownFoldersForTests&) = delete;

 private:
  std::string previousDesktop, previousDocuments;
};
std::string documentsDir();
// What documentsDir's answer rests on besides the text of plat::knownFolderSource():
// an answer kept while this stays the same and that file does not change still holds.
std::string documentsKey();
// Documents joined with the descriptor's Folder; made (with parents) on every call.
std::string outputDir();

}  // namespace core
