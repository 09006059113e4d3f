#pragma once
// The check every header value that is read as text passes first: control bytes would let a
// value end its line, and bytes past ASCII have no agreed meaning in a header.

#include <string_view>

namespace vyk::http {

// Every byte a tab or a character from space to tilde.
bool is_visible_ascii(std::string_view text);

}  // namespace vyk::http
