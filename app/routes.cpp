// The route table, in the order of registration. Each route is one line.
#include <memory>

#include "app/routes.h"

#include "app/shellroutes.h"
#include "core/appinfo.h"
#include "core/frame.h"
#include "core/page.h"
#include "document/docxroute.h"
#include "document/print.h"
#include "hub/routes.h"
#include "server/server.h"
#include "site/news.h"
#include "storage/savedfiles.h"
#include "storage/workdata.h"

namespace app {

using namespace core;
using namespace srv;

namespace {
// The hub page is assembled once; every request is a plain write of that text.
httpHandler hubPageRoute() {
  // The text is built when the route is made, so appInfo.Page must be attached by then; copies of
  // this handler share it through the pointer.
  auto page = std::make_shared<const std::string>(fillPage(appInfo.Page, std::nullopt, std::nullopt));
  return [page](const httpRequest& req, httpResponse& res) {
    // This handler is also the fallback, so a path that no route claims arrives here: "/" gets the
    // page, "/nothing" a 404.
    if (req.path != "/") return plainError(res, 404, "404 page not found");
    writePage(res, page);
  };
}

void alive(const httpRequest&, httpResponse& res) {
  res.status = 204;
  res.body.clear();
}
}  // namespace

httpHandler handler(std::function<void()> quit, const std::string& address) {
  auto r = std::make_shared<router>();
  // Holds r by reference, so it is usable only while this function runs and must not be kept by
  // whoever receives it.
  auto api = [&r](const std::string& path, jsonHandler h) { route(*r, path, std::move(h)); };
  r->fallback = hubPageRoute();
  r->add("/", r->fallback);
  r->add("/kit", doc::kit);
  api("/api/ping", apiPing);
  api("/api/state", apiState);
  api("/api/accept", apiAccept);
  api("/api/draft", storage::apiDraft);
  routeFollowing(*r, "/api/data", storage::followData, storage::apiData);
  api("/api/backupfile", storage::apiBackupFile);
  api("/api/csv", storage::apiCSV);
  api("/api/backups", storage::apiBackups);
  api("/api/backupread", storage::apiBackupRead);
  api("/api/print", doc::apiPrint);
  api("/api/pdf", doc::apiPDF);
  api("/api/docx", doc::apiDocx);
  api("/api/folder", storage::apiFolder);
  api("/api/link", site::apiLink);
  api("/api/news", site::apiNews);
  api("/api/adseen", site::apiAdseen);
  hub::hubRoutes(api);
  // quit is moved from here, so no later route may use it.
  api("/api/quit", apiQuit(std::move(quit)));
  r->add("/gosite", refuseCrossSite(site::goSite));
  r->add("/alive", alive);
  // The router goes on as a shared pointer, so the returned handler can keep it after this
  // function's own pointer is gone.
  return guard(r, address);
}

}  // namespace app
