#pragma once
// One fixed-window limit shared by every request under "/pair/", whoever sends it.

#include <memory>

#include "http/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

inline constexpr const char* pairing_rate_limit_key = "pairing_localhost";

runtime::Task<http::Response> pairing_rate_limit(std::shared_ptr<ProxyState> state,
                                                 http::Request& request, const http::Next& next);

// The layer form for the router.
http::Layer pairing_rate_limit_layer(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
