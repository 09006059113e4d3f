#pragma once
// The application's configuration, compiled in: changing a value means building again.

#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"

namespace vyk::config {

inline constexpr const char* kProductName = "Vyk";
inline constexpr const char* kIdentifier = "com.vyk.app";

framework::PackageInfo package_info();
// Packaging icons, in bundle order.
std::vector<std::string> bundle_icons();
std::vector<framework::WindowConfig> windows();
framework::CspPolicy content_security_policy();
framework::PermissionTable permissions();
// Keyed by plugin name.
nlohmann::json plugin_settings();
framework::WindowIcon default_window_icon();

}  // namespace vyk::config
