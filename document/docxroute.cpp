#include "document/docxroute.h"

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/launch.h"
#include "document/docx.h"
#include "storage/safename.h"

namespace doc {

using namespace core;

void describe(jsonFields& f, docxRequest& r) { f("name", r.name)("doc", r.doc); }

routeResult apiDocx(const httpRequest& req) {
  docxRequest r;
  if (!readJSON(req, r)) return std::unexpected(badDataMessage);
  // Tables past any real document's are refused before any of it is built.
  if (!withinCellLimits(r.doc.blocks)) return std::unexpected(badDataMessage);
  const std::string folder = outputDir();
  const std::string base = storage::safeName(r.name, appInfo.Title);
  auto bytes = makeDocx(r.doc.title, r.doc.credit, r.doc.blocks, r.doc.wide);
  if (!bytes) return std::unexpected(wordFailedMessage);
  r.doc.blocks = {};  // the pictures' text is no longer needed while the file is written
  // The name is chosen and the file created in one step, so two saves of the same
  // name at once never write into one file.
  auto path = storage::createFreeFile(folder, base, ".docx", *bytes);
  if (!path) return std::unexpected(wordFailedMessage);
  openFile(*path);
  json::object answer;
  answer["path"] = *path;
  return json::value(std::move(answer));
}

}  // namespace doc
