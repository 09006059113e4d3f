/*
 * Supplies two separate HTTP clients whose settings differ only in the total timeout, so a chat
 * answer may run past the 30 s that ends a forwarded request.
 */
#include "korva/clients.hpp"

namespace vyk::korva {

using namespace std::chrono_literals;

http::ClientSettings proxy_client_settings() {
    return http::ClientSettings{.total_timeout = 30s,
                                .user_agent = kKorvaUserAgent,
                                .max_redirects = 10,
                                .credentials_to_other_hosts = false};
}

http::ClientSettings chat_client_settings() {
    return http::ClientSettings{.total_timeout = 120s,
                                .user_agent = kKorvaUserAgent,
                                .max_redirects = 10,
                                .credentials_to_other_hosts = false};
}

http::SharedClient& proxy_http_client() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // lives until the program exits.
    static http::SharedClient client{proxy_client_settings()};
    return client;
}

http::SharedClient& chat_http_client() {
    static http::SharedClient client{chat_client_settings()};
    return client;
}

}  // namespace vyk::korva
