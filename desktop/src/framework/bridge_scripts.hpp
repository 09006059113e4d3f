#pragma once
// The two scripts of the page's bridge. The page-facing one builds `window.__NATIVE__` in the
// page's own world; it hands calls through DOM events to the second one, which runs in a named
// script world and alone can reach the native message handler. Both are injected into the
// application's own top frame only, so foreign pages and frames see neither.

#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"

namespace vyk::framework {

inline constexpr std::string_view kBridgeWorld = "vyk-bridge";
inline constexpr std::string_view kBridgeHandler = "vyk";

// `window.__NATIVE__` with `core.invoke` and each plugin's contribution, in plugin order.
std::string page_bridge_script(const std::vector<Plugin*>& plugins);

// The named-world half that forwards calls to the message handler and posts answers back.
std::string world_bridge_script();

}  // namespace vyk::framework
