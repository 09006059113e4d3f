#pragma once
// The signed-request check: every route but health and pairing needs a paired app's signature.

#include <memory>

#include "http/server/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

// Passes on only requests signed by a paired app (or on an exempt path), as the state knows
// them; refuses the rest with 400, 401, 413 or 429.
http::Layer signed_request_layer(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
