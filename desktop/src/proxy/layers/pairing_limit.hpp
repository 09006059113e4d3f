#pragma once
// One fixed-window limit shared by every request under "/pair/", whoever sends it.

#include <memory>

#include "http/server/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

inline constexpr const char* kPairingRateLimitKey = "pairing_localhost";

// Refuses, with 429, a request under "/pair/" once the state's limit for the key is spent.
http::Layer pairing_limit_layer(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
