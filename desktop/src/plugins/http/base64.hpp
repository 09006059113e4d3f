#pragma once
// Bytes cross the bridge inside JSON text, so bodies travel Base64-encoded (standard alphabet).

#include <optional>
#include <string>
#include <string_view>

namespace vyk::plugins::http {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vyk::plugins::http
