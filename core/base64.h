// Base64 of RFC 4648 (standard alphabet, with padding).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace core {

std::string base64Encode(std::string_view bytes);
// The bytes of a strict Base64 text: only the standard alphabet, length a multiple
// of four, "=" only as one or two final padding characters, unused bits zero.
// Nothing for any other text. The result is decoded into one buffer in one pass.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace core
