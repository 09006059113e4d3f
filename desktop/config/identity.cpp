#include "config/app_config.hpp"

#include "runtime/program_version.hpp"

namespace vyk::config {

framework::PackageInfo package_info() {
    return {kProductName, runtime::kProgramVersion, {}, "", "vyk-app"};
}

std::vector<std::string> bundle_icons() {
    return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
            "icons/icon.png"};
}

}  // namespace vyk::config
