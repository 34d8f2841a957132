// The route table, in the order of registration. Each route is one line.
#include <memory>

#include "app/appinfo.h"
#include "app/frame.h"
#include "app/page.h"
#include "app/server.h"
#include "site/news.h"
#include "storage/savedfiles.h"
#include "storage/workdata.h"

namespace {
// The hub page is assembled once; every request is a plain write of that text.
httpHandler hubPageRoute() {
  auto page = std::make_shared<const std::string>(fillPage(appInfo.Page, std::nullopt, std::nullopt));
  return [page](const httpRequest& req, httpResponse& res) {
    if (req.path != "/") return plainError(res, 404, "404 page not found");
    writePage(res, *page);
  };
}

void alive(const httpRequest&, httpResponse& res) {
  res.status = 204;
  res.body.clear();
}
}  // namespace

httpHandler handler(std::function<void()> quit) {
  auto r = std::make_shared<router>();
  auto api = [&r](const std::string& path, jsonHandler h) { route(*r, path, std::move(h)); };
  r->fallback = hubPageRoute();
  r->add("/", r->fallback);
  api("/api/ping", apiPing);
  api("/api/state", apiState);
  api("/api/accept", apiAccept);
  api("/api/draft", apiDraft);
  api("/api/data", apiData);
  api("/api/backupfile", apiBackupFile);
  api("/api/csv", apiCSV);
  api("/api/backups", apiBackups);
  api("/api/backupread", apiBackupRead);
  api("/api/folder", apiFolder);
  api("/api/link", apiLink);
  api("/api/news", apiNews);
  api("/api/adseen", apiAdseen);
  api("/api/quit", apiQuit(std::move(quit)));
  r->add("/gosite", goSite);
  r->add("/alive", alive);
  return guard(r);
}
