#pragma once
// The local proxy server on 127.0.0.1:8443. Binding and serving are separate steps so tests
// serve the same router on a port of their own.

#include <memory>
#include <string_view>

#include "http/server/router.hpp"
#include "http/server/server.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {

class ProxyState;

inline constexpr std::string_view kProxyAddress = "127.0.0.1:8443";

// Whether an `origin` value may read the proxy's answers in a browser.
bool allowed_origin(std::string_view origin);

// The routes, the layers (outermost first: Host check, pairing limit, signed-request check,
// body limit, cross-origin) and the state they share.
std::shared_ptr<const http::Router> build_router(std::shared_ptr<ProxyState> state);

// Serves the router on the listener; ends only if serving fails (logged as "Server error").
runtime::Task<Result<void>> run_proxy_server(http::Listener listener,
                                             std::shared_ptr<const http::Router> router);

// Builds the router, binds 127.0.0.1:8443, logs the start line and spawns the serving task.
// Returns an error when binding fails.
runtime::Task<Result<void>> start_proxy_server(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
