// The hub page's list: the catalog, sorted, with the hub's state.
#pragma once
#include <memory>
#include <string>

#include "core/frame.h"

namespace hub {

struct parsedCatalog;  // hub/catalogread.h

core::routeResult apiList(const core::httpRequest& req);

// The answer sent while it is made: `head`, the written entries of `parsed` in release
// order with commas between them, then `tail`.
core::jsonStream listAnswer(std::shared_ptr<parsedCatalog> parsed, std::string head, std::string tail);

}  // namespace hub
