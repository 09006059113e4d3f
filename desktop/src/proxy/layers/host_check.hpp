#pragma once
// The Host check, the outermost layer: only requests naming the loopback host get through.

#include <array>
#include <string_view>

#include "http/router.hpp"

namespace vyk::proxy {

inline constexpr std::array<std::string_view, 6> ALLOWED_HOSTS = {
    "localhost:8443", "127.0.0.1:8443", "[::1]:8443", "localhost", "127.0.0.1", "::1",
};

// Every byte a tab or a character from space to tilde.
bool is_visible_ascii(std::string_view text);

runtime::Task<http::Response> validate_host(http::Request& request, const http::Next& next);

}  // namespace vyk::proxy
