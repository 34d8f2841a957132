/*
 * Saves what the page sends as new files in the output folder. A save request goes from its JSON
 * body through safeName to createFreeFile, and the path made is then opened or selected and sent
 * back. No lock is taken here: createFreeFile's exclusive creation keeps two saves of one name
 * apart.
 */
#include "storage/savedfiles.h"

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/launch.h"
#include "storage/safename.h"
#include "storage/workdata.h"

namespace storage {

using namespace core;

namespace {
const std::string byteOrderMark = "\xEF\xBB\xBF";

json::value pathAnswer(const std::string& path) {
  json::object o;
  o["path"] = path;
  return o;
}
}  // namespace

void describe(jsonFields& f, workFileRequest& r) {
  f("name", r.name);
  f("data", r.data);
}

void describe(jsonFields& f, csvRequest& r) {
  f("name", r.name);
  f("text", r.text);
}

routeResult apiBackupFile(const httpRequest& req) {
  workFileRequest r;
  if (!readJSON(req, r)) return std::unexpected(badDataMessage);
  auto path = createFreeFile(outputDir(), safeName(r.name, appInfo.Title), appInfo.Ext, r.data.text);
  if (!path) return std::unexpected(saveFailedMessage);
  selectInFolder(*path);
  return pathAnswer(*path);
}

routeResult apiCSV(const httpRequest& req) {
  csvRequest r;
  if (!readJSON(req, r)) return std::unexpected(badDataMessage);
  // The byte-order mark tells spreadsheet programs that the text is UTF-8.
  auto path = createFreeFile(outputDir(), safeName(r.name, appInfo.Title), ".csv", byteOrderMark + r.text);
  if (!path) return std::unexpected(saveFailedMessage);
  openFile(*path);
  // The path may differ from the name asked for: with "list.csv" taken, the text went into "list
  // (2).csv".
  return pathAnswer(*path);
}

routeResult apiFolder(const httpRequest&) {
  openFile(outputDir());
  return routeValue{};
}

}  // namespace storage
