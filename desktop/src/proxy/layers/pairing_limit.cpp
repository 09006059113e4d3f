#include "proxy/layers/pairing_limit.hpp"

#include "logging/log.hpp"

namespace vyk::proxy {

namespace {

runtime::Task<http::Response> limit_pairing_attempt(std::shared_ptr<ProxyState> state,
                                                    http::Request& request,
                                                    const http::Next& next) {
    bool admitted = co_await state->check_rate_limit(kPairingRateLimitKey);
    if (!admitted) {
        log::warn("vyk_app::proxy::middleware::rate_limit", "Pairing rate limit exceeded");
        co_return http::Response::text(429, "Too many pairing attempts");
    }
    co_return co_await next(request);
}

// Other requests pass straight on, without a coroutine of this layer's own.
runtime::Task<http::Response> limit_pairing(const std::shared_ptr<ProxyState>& state,
                                            http::Request& request, const http::Next& next) {
    if (request.path().starts_with("/pair/")) {
        return limit_pairing_attempt(state, request, next);
    }
    return next(request);
}

}  // namespace

http::Layer pairing_limit_layer(std::shared_ptr<ProxyState> state) {
    return [state = std::move(state)](http::Request& request, const http::Next& next) {
        return limit_pairing(state, request, next);
    };
}

}  // namespace vyk::proxy
