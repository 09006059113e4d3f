#pragma once
// Where a request to the Korva server goes, and how that place is written to the log.

#include <string>
#include <string_view>

namespace vyk::korva {

// The text without every "/" at its end; the base URL is joined with an API path after it.
std::string trim_trailing_slashes(std::string_view text);

// The URL with the user part of its authority masked ("https://***@host/..."), so a base URL
// that carries a user name or password never reaches the log.
std::string url_for_log(std::string_view url);

}  // namespace vyk::korva
