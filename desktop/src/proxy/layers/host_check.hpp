#pragma once
// The Host check, the outermost layer: only requests naming the loopback host get through.

#include <array>
#include <string_view>

#include "http/server/router.hpp"

namespace vyk::proxy {

inline constexpr std::array<std::string_view, 6> ALLOWED_HOSTS = {
    "localhost:8443", "127.0.0.1:8443", "[::1]:8443", "localhost", "127.0.0.1", "::1",
};

// Refuses, with 403, a request whose Host is not one of ALLOWED_HOSTS.
http::Layer host_check_layer();

}  // namespace vyk::proxy
