#pragma once
// Percent escapes ("%2F") of URL components decoded to the bytes they stand for.

#include <string>
#include <string_view>

namespace vyk::http {

// Query strings and form bodies write a blank as "+"; paths do not.
enum class PlusSign { kept, blank };

// The bytes the text stands for; a malformed escape ("%", "%4", "%zz") stays as written. The
// result may be any bytes: it is not checked for UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

}  // namespace vyk::http
