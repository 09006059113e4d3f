#include "proxy/routes.hpp"

#include "proxy/handlers/health.hpp"

namespace vyk::proxy {

namespace {

// A handler that needs the shared state, as a route handler.
template <typename Function>
http::Handler with_state(Function function, std::shared_ptr<ProxyState> state) {
    return [function, state = std::move(state)](http::Request& request) {
        return function(state, request);
    };
}

}  // namespace

void register_routes(http::Router& router, const std::shared_ptr<ProxyState>& state) {
    (void)state;  // for the handlers that need it: with_state(handler, state)
    router.route("/health", {"GET"}, health_check);
}

}  // namespace vyk::proxy
