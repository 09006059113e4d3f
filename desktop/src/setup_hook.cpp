#include "setup_hook.hpp"

#include "logging/log.hpp"
#include "proxy/server.hpp"

namespace vyk {

namespace {

runtime::Task<void> serve_proxy(std::shared_ptr<proxy::ProxyState> state) {
    auto served = co_await proxy::start_proxy_server(std::move(state));
    if (!served) {
        // The window and the commands work on without the proxy; it is not retried.
        log::error("vyk_app", "Failed to start proxy server: {}", served.error());
    }
}

}  // namespace

Result<void> setup_hook(framework::App& app, std::shared_ptr<proxy::ProxyState> state) {
    app.spawn(serve_proxy(std::move(state)));
    return {};
}

}  // namespace vyk
