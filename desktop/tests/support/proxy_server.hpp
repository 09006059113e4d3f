#pragma once
// The proxy's own router over loopback on a port of its own, with a state on a manual clock.

#include <memory>
#include <string>

#include "proxy/server.hpp"
#include "proxy/state.hpp"
#include "runtime/clock.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"

namespace vyk::testing {

struct ProxyUnderTest {
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<proxy::ProxyState> state = std::make_shared<proxy::ProxyState>(clock);
    LoopbackServer server{proxy::build_router(state)};

    // A call as a local app makes it: the Host names the proxy's real address.
    FetchReply call(std::string method, std::string path, std::vector<std::string> headers = {},
                    std::optional<std::string> body = std::nullopt, bool http2 = false) {
        headers.insert(headers.begin(), "Host: localhost:8443");
        return fetcher.fetch(FetchCall(std::move(method), server.url(path), std::move(headers),
                                       std::move(body), http2));
    }

    Fetcher fetcher;
};

}  // namespace vyk::testing
