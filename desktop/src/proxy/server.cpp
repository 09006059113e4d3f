#include "proxy/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>

#include "http/message/visible_ascii.hpp"
#include "http/server/body_limit.hpp"
#include "http/server/cors.hpp"
#include "logging/log.hpp"
#include "proxy/layers/host_check.hpp"
#include "proxy/layers/pairing_limit.hpp"
#include "proxy/layers/signed_request.hpp"
#include "proxy/routes.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

namespace {

constexpr const char* kTarget = "vyk_app::proxy::server";

http::CorsConfig cors_config() {
    return http::CorsConfig{
        allowed_origin,
        {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"},
        {"content-type", "x-app-id", "x-local-token", "x-request-signature", "x-request-timestamp"},
        {"origin", "access-control-request-method", "access-control-request-headers"},
    };
}

}  // namespace

bool allowed_origin(std::string_view origin) {
    if (!http::is_visible_ascii(origin)) {
        return false;
    }
    static constexpr std::string_view kBases[] = {"http://127.0.0.1", "http://localhost",
                                                  "https://127.0.0.1", "https://localhost"};
    for (std::string_view base : kBases) {
        if (!origin.starts_with(base)) {
            continue;
        }
        std::string_view rest = origin.substr(base.size());
        if (rest.empty()) {
            return true;
        }
        if (rest.front() != ':') {
            continue;
        }
        std::string_view port = rest.substr(1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // A decimal port number: a u16, as the URL parser of a browser would accept.
        if (!port.empty() && error == std::errc() && end == port.data() + port.size() &&
            value <= 65535) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<const http::Router> build_router(std::shared_ptr<ProxyState> state) {
    auto router = std::make_shared<http::Router>();
    register_routes(*router, state, process_pairing_attempts());
    // Added from the innermost outwards; the last one added sees a request first.
    router->layer(http::cors_layer(cors_config()));
    router->layer(http::body_limit_layer(state->max_body_size));
    router->layer(signed_request_layer(state));
    router->layer(pairing_limit_layer(state));
    router->layer(host_check_layer());
    return router;
}

runtime::Task<Result<void>> run_proxy_server(http::Listener listener,
                                             std::shared_ptr<const http::Router> router) {
    auto served = co_await http::serve(std::move(listener), std::move(router));
    if (!served) {
        log::error(kTarget, "Server error: {}", served.error());
    }
    co_return served;
}

runtime::Task<Result<void>> start_proxy_server(std::shared_ptr<ProxyState> state) {
    auto router = build_router(std::move(state));
    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = http::bind_listener(executor, kProxyAddress);
    if (!listener) {
        co_return fail(listener.error());
    }
    log::info(kTarget, "Local proxy server starting on http://{}", kProxyAddress);
    boost::asio::co_spawn(executor, run_proxy_server(std::move(*listener), std::move(router)),
                          boost::asio::detached);
    co_return Result<void>();
}

}  // namespace vyk::proxy
