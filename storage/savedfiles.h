// Files the user asks to save as their own, in the output folder: work files with
// the program's extension and CSV files. Existing files are never replaced.
#pragma once
#include <string>

#include "core/frame.h"

namespace storage {

struct workFileRequest {
  std::string name;
  core::rawJSON data;  // kept as the exact text sent; absent gives an empty file
};
void describe(core::jsonFields& f, workFileRequest& r);

struct csvRequest {
  std::string name;
  std::string text;
};
void describe(core::jsonFields& f, csvRequest& r);

core::routeResult apiBackupFile(const core::httpRequest& req);
core::routeResult apiCSV(const core::httpRequest& req);
core::routeResult apiFolder(const core::httpRequest& req);

}  // namespace storage
