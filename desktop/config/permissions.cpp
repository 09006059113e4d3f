#include "config/app_config.hpp"

namespace vyk::config {

// The plugin commands the page may call, each for the application's own pages in the window
// "main" only. The HTTP commands may reach https URLs of any host.
framework::PermissionTable permissions() {
    framework::PermissionTable table;
    const framework::UrlScope https_anywhere{{"https://**"}, {}};
    const char* http_commands[] = {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body",
                                   "fetch_cancel_body"};
    for (const char* command : http_commands) {
        table.scopes.push_back(https_anywhere);
        table.grants.push_back(
            {std::string("plugin:http|") + command, {"main"}, true, table.scopes.size() - 1});
    }
    const char* unscoped[] = {"plugin:shell|open", "plugin:updater|check",
                              "plugin:updater|download", "plugin:updater|install",
                              "plugin:updater|download_and_install"};
    for (const char* command : unscoped) {
        table.grants.push_back({command, {"main"}, true, std::nullopt});
    }
    return table;
}

}  // namespace vyk::config
