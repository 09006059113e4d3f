#pragma once
// Text of other charsets as UTF-8: UTF-8 itself through the program's own reader, every other
// charset through the C library's converter (iconv), which knows every charset the system
// has a converter for.

#include <optional>
#include <string>
#include <string_view>

namespace vyk::http {

// `bytes` in the charset named `charset` (any letter case) as UTF-8; each byte the converter
// cannot read becomes U+FFFD, as does an incomplete sequence at the end. None when the system
// knows no charset of that name. Only a plain name is taken: the converter's own suffixes
// ("//TRANSLIT", "//IGNORE") and other odd characters are no name.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

// The charset parameter of a media type ("text/html; charset=\"UTF-16\""), if any.
std::optional<std::string> charset_parameter(std::string_view content_type);

// A body as text in the charset its Content-Type names: UTF-8 when it names none or one the
// system does not know; a byte-order mark selects UTF-8 or UTF-16 whatever the header says
// and is dropped. Bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vyk::http
