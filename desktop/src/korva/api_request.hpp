#pragma once
// A request to the Korva server's API on the signed-in user's behalf, as both the forwarded
// requests and the chat send it.

#include <string>
#include <string_view>

#include "http/client/client.hpp"

namespace vyk::korva {

// The method, the base URL (without its trailing slashes) joined with the path and query, and
// the user's access token as bearer. Callers add the headers and body of their own kind.
http::ClientRequest api_request(std::string method, std::string_view base_url,
                                std::string_view path_and_query, std::string_view token);

}  // namespace vyk::korva
