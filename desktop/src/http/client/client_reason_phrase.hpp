#pragma once
// The standard reason phrases of HTTP status codes, for messages such as "404 Not Found".
// Answers over HTTP/2 carry no phrase of their own, so messages use these instead.

#include <string>
#include <string_view>

namespace vyk::http {

// The registered phrase of the code, or "<unknown status code>".
std::string_view standard_reason_phrase(int status);

// The code and its phrase: "200 OK", "799 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace vyk::http
