#pragma once
// The proxy's route table, in registration order.

#include <memory>

#include "http/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

void register_routes(http::Router& router, const std::shared_ptr<ProxyState>& state);

}  // namespace vyk::proxy
