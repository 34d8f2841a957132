// Installed programs: opening and removing them, favourites, the site's pages in
// the browser and the folder of the installed programs.
#pragma once
#include <expected>
#include <string>

#include "core/frame.h"

namespace hub {

// Starts the program in its own folder without waiting for it; a background task
// reaps it when it ends. The error is the text the page shows.
std::expected<void, std::string> launch(const std::string& path);
// Removes the program's shortcuts, its folder and its record.
std::expected<void, std::string> uninstallApp(const std::string& id);

inline const std::string notInstalledMessage = "התוכנה לא מותקנת";
inline const std::string notOpenedMessage = "התוכנה לא נפתחה. אפשר לנסות להתקין אותה שוב.";
inline const std::string badLinkMessage = "קישור לא תקין";

// The address "/api/hub/open" hands to the browser for a path, or nothing when the
// path is refused.
std::expected<std::string, std::string> siteAddress(const std::string& path);

core::routeResult apiLaunch(const core::httpRequest& req);
core::routeResult apiUninstall(const core::httpRequest& req);
core::routeResult apiFav(const core::httpRequest& req);
core::routeResult apiOpen(const core::httpRequest& req);
core::routeResult apiFolder(const core::httpRequest& req);

}  // namespace hub
