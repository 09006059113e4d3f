#pragma once
// UTF-8 checks for text that arrives from outside (environment, headers, bodies).

#include <string>
#include <string_view>

namespace vyk::runtime {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart (the usual "lossy" decoding of browsers and most languages).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vyk::runtime
