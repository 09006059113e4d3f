/*
 * Builds the method, URL and bearer header into one client request; only the base loses its end
 * slashes, so the path must bring its own leading "/".
 */
#include "korva/api_request.hpp"

#include "korva/url.hpp"

namespace vyk::korva {

http::ClientRequest api_request(std::string method, std::string_view base_url,
                                std::string_view path_and_query, std::string_view token) {
    http::ClientRequest request;
    request.method = std::move(method);
    request.url = trim_trailing_slashes(base_url) + std::string(path_and_query);
    request.headers.add("Authorization", "Bearer " + std::string(token));
    return request;
}

}  // namespace vyk::korva
