#include "proxy/layers/host_check.hpp"

#include <algorithm>
#include <string>

#include "logging/log.hpp"

namespace vyk::proxy {

bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

runtime::Task<http::Response> validate_host(http::Request& request, const http::Next& next) {
    std::string host;
    if (auto value = request.header("host"); value && is_visible_ascii(*value)) {
        host = *value;
    }
    if (std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), host) != ALLOWED_HOSTS.end()) {
        co_return co_await next(request);
    }
    log::warn("vyk_app::proxy::middleware::security",
              "Rejected request with invalid Host header: {}", host);
    co_return http::Response::text(403, "Invalid Host header - only localhost connections allowed");
}

}  // namespace vyk::proxy
