#pragma once
// The URL check of the page's HTTP requests: a request goes out only when its URL is an
// absolute http(s) URL with a host that the grant's URL scope allows.

#include <string>
#include <string_view>

#include "framework/permissions.hpp"
#include "runtime/result.hpp"

namespace vyk::plugins::http {

// The URL as it will be sent (scheme and host in lower case), or the refusal.
Result<std::string> check_request_url(const framework::UrlScope* scope, std::string_view url);

}  // namespace vyk::plugins::http
