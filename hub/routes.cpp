/*
 * Binds each hub path to its handler through the caller's `route` callback, in the order written,
 * so the order of registration is the order of these lines.
 */
#include "hub/routes.h"

#include "hub/jobs.h"
#include "hub/list.h"
#include "hub/programs.h"

namespace hub {

void hubRoutes(const core::routeFn& route) {
  route("/api/hub/list", apiList);
  route("/api/hub/install", apiInstall);
  route("/api/hub/jobs", apiJobs);
  route("/api/hub/cancel", apiCancel);
  route("/api/hub/launch", apiLaunch);
  route("/api/hub/uninstall", apiUninstall);
  route("/api/hub/fav", apiFav);
  route("/api/hub/open", apiOpen);
  route("/api/hub/folder", apiFolder);
}

}  // namespace hub
