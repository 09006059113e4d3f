#pragma once
// The bridge of the window carried over loopback HTTP instead of WebKit's script message
// handler: the same page-side script, the same named-world script behind a stand-in for
// `window.webkit.messageHandlers.vyk`, and the same command router behind an endpoint.

#include <memory>
#include <string>

#include "framework/command_router.hpp"
#include "http/server/router.hpp"

namespace vyk::test_host {

inline constexpr std::string_view kBridgePath = "/__vyk/bridge";
inline constexpr std::string_view kPageScriptPath = "/__vyk/bridge/page.js";
inline constexpr std::string_view kWorldScriptPath = "/__vyk/bridge/world.js";

// The named-world half: a message handler that posts to the bridge endpoint, then the
// framework's own world script unchanged.
std::string world_script_over_http();

// Adds the endpoint and the two scripts to `router`. A call is answered only when its Origin is
// `own_origin`; it is then routed as a call of the application's own page in window "main".
void add_bridge_routes(http::Router& router, const framework::CommandRouter& commands,
                       std::string own_origin);

}  // namespace vyk::test_host
