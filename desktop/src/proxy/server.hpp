#pragma once
// The local proxy server on 127.0.0.1:8443.

#include <memory>

#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {

class ProxyState;

// Builds the router, binds 127.0.0.1:8443, logs the start line and serves until the
// process ends. Returns an error when binding fails.
runtime::Task<Result<void>> start_proxy_server(std::shared_ptr<ProxyState> state);

}  // namespace vyk::proxy
