/*
 * Asks GIO to open a URL with its registered handler and turns a GError into a failed result.
 */
#include "plugins/shell/default_handler.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace vyk::plugins::shell {

Result<void> launch_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The message is copied before g_clear_error frees it.
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("Failed to open {}: {}", url, text));
    }
    return {};
}

}  // namespace vyk::plugins::shell
