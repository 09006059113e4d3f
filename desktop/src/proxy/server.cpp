#include "proxy/server.hpp"

namespace vyk::proxy {

// Placeholder until the server is built on the HTTP library.
runtime::Task<Result<void>> start_proxy_server(std::shared_ptr<ProxyState>) {
    co_return fail("the local proxy server is not built yet");
}

}  // namespace vyk::proxy
