#pragma once
// The proxy's route table, in registration order, with what its handlers depend on.

#include <memory>

#include "http/server/router.hpp"
#include "proxy/layers/pairing_attempts.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

void register_routes(http::Router& router, const std::shared_ptr<ProxyState>& state,
                     const std::shared_ptr<PairingAttemptLimiter>& pairing_attempts);

}  // namespace vyk::proxy
