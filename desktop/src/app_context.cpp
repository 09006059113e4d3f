#include "app_context.hpp"

#include "config/app_config.hpp"
#include "runtime/program_version.hpp"

namespace vyk {

AppContext build_app_context() {
    AppContext context;
    context.product_name = config::kProductName;
    context.version = runtime::kProgramVersion;
    context.identifier = config::kIdentifier;
    context.windows = config::windows();
    context.csp = config::content_security_policy();
    context.bundle_icons = config::bundle_icons();
    context.plugin_settings = config::plugin_settings();
    context.global_bridge = true;
    context.assets = &framework::embedded_page_assets();
    context.default_window_icon = config::default_window_icon();
    context.package_info = config::package_info();
    context.permissions = config::permissions();
    return context;
}

}  // namespace vyk
