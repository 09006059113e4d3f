#pragma once
// The signed-request check: every route but health and pairing needs a paired app's signature.

#include <memory>

#include "http/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

runtime::Task<http::Response> auth_middleware(std::shared_ptr<ProxyState> state,
                                              http::Request& request, const http::Next& next);

// The layer form for the router.
http::Layer auth_layer(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
