/*
 * Lets a request through to the next layer only when its Host header exactly equals an entry of
 * ALLOWED_HOSTS; otherwise it answers 403 and the next layer never runs.
 */
#include "proxy/layers/host_check.hpp"

#include <algorithm>
#include <string>

#include "http/message/visible_ascii.hpp"
#include "logging/log.hpp"

namespace vyk::proxy {

namespace {

runtime::Task<http::Response> check_host(http::Request& request, const http::Next& next) {
    // Stays empty for a missing or unprintable header, which then faces the same search.
    std::string_view host;
    if (auto value = request.header("host"); value && http::is_visible_ascii(*value)) {
        host = *value;
    }
    if (std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), host) != ALLOWED_HOSTS.end()) {
        return next(request);
    }
    log::warn("vyk_app::proxy::middleware::security",
              "Rejected request with invalid Host header: {}", host);
    return http::answer_with(
        http::Response::text(403, "Invalid Host header - only localhost connections allowed"));
}

}  // namespace

http::Layer host_check_layer() {
    return check_host;
}

}  // namespace vyk::proxy
