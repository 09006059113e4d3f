#pragma once
// The embedded page files over loopback HTTP, answered exactly as the window answers them
// (same table, same policy, a fresh nonce per HTML load), for the host's own name only.

#include <string>

#include "framework/context.hpp"
#include "http/server/router.hpp"

namespace vyk::test_host {

void add_page_routes(http::Router& router, const framework::Context& context);

// Refuses (421) any request whose Host is not `own_host` ("127.0.0.1:<port>"), so pages
// reached under another name, as in DNS rebinding, are never served or answered.
http::Layer own_host_layer(std::string own_host);

}  // namespace vyk::test_host
