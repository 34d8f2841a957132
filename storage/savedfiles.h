// Files the user asks to save as their own, in the output folder: work files with
// the program's extension and CSV files. Existing files are never replaced.
#pragma once
#include <string>

#include "app/frame.h"

struct workFileRequest {
  std::string name;
  rawJSON data;  // kept as the exact text sent; absent gives an empty file
};
void describe(jsonFields& f, workFileRequest& r);

struct csvRequest {
  std::string name;
  std::string text;
};
void describe(jsonFields& f, csvRequest& r);

routeResult apiBackupFile(const httpRequest& req);
routeResult apiCSV(const httpRequest& req);
routeResult apiFolder(const httpRequest& req);
