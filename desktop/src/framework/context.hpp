#pragma once
// What the desktop framework is started with: identity, windows, page files and their policy,
// permissions and plugin settings. Built once before the event loop, read-only afterwards.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/asset_table.hpp"
#include "framework/csp_policy.hpp"
#include "framework/permissions.hpp"

namespace vyk::framework {

// The origin the page files are served under.
inline constexpr std::string_view kAppScheme = "vyk";
inline constexpr std::string_view kAppOrigin = "vyk://localhost";

struct WindowConfig {
    std::string label;
    // Relative to the application's origin.
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    // 8-bit RGBA, row by row.
    std::span<const unsigned char> rgba;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    CspPolicy csp;
    // Packaging only; the running program does not read them.
    std::vector<std::string> bundle_icons;
    // Keyed by plugin name.
    nlohmann::json plugin_settings = nlohmann::json::object();
    // Whether the bridge scripts are put into the application's pages.
    bool global_bridge = true;
    const AssetTable* assets = nullptr;
    WindowIcon default_window_icon;
    PackageInfo package_info;
    PermissionTable permissions;
};

}  // namespace vyk::framework
