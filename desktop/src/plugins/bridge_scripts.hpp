#pragma once
// The page-side halves of the plugins (the *.js files beside their plugins), embedded at build
// time. Each runs as the body of a function of (native, invoke), see framework::Plugin.

#include <string_view>

namespace vyk::plugins {

std::string_view http_bridge_script();
std::string_view shell_bridge_script();
std::string_view updater_bridge_script();

}  // namespace vyk::plugins
