#pragma once
// /api/*path and /vyk/app/*path: a paired app's signed request, repeated towards the Korva
// server with the signed-in user's bearer token, and the server's answer handed back.

#include <memory>
#include <string>
#include <string_view>

#include "http/client/client.hpp"
#include "http/server/router.hpp"
#include "proxy/handlers/allow_list.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

// With the process-wide forwarding client.
runtime::Task<http::Response> proxy_request(std::shared_ptr<ProxyState> state,
                                            http::Request& request);
// With a client of the caller's (tests use short time limits).
runtime::Task<http::Response> proxy_request_with(std::shared_ptr<ProxyState> state,
                                                 http::SharedClient& client,
                                                 http::Request& request);

}  // namespace vyk::proxy
