#pragma once
// Text of other charsets as UTF-8, through the C library's charset converter (iconv), which
// knows every charset the system has a converter for.

#include <optional>
#include <string>
#include <string_view>

namespace vyk::http {

// `bytes` in the charset named `charset` (any letter case) as UTF-8; each byte the converter
// cannot read becomes U+FFFD, as does an incomplete sequence at the end. None when the system
// knows no charset of that name. Only a plain name is taken: the converter's own suffixes
// ("//TRANSLIT", "//IGNORE") and other odd characters are no name.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace vyk::http
