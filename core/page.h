// Page assembly: the templates carried in the executable, completed by plain
// text substitution of placeholders.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

namespace core {

std::string fillPage(std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts);
// Sends a page with its headers: Content-Type, no caching, never inside a frame.
void writePage(httpResponse& res, std::string page);
// The same for a page stored once and sent by every answer as it is.
void writePage(httpResponse& res, std::shared_ptr<const std::string> page);
// "data:image/png;base64," and the bytes in standard Base64.
std::string dataURL(std::string_view png);
// "<" as \u003c and U+2028/U+2029 as escapes, so the text cannot end a script element.
std::string scriptSafe(std::string_view text);
// The signature footer with the site address.
std::string_view signatureFooter();

}  // namespace core
