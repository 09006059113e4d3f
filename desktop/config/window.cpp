#include "config/app_config.hpp"

namespace vyk::config {

std::vector<framework::WindowConfig> windows() {
    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = kProductName;
    main.width = 480;
    main.height = 400;
    main.min_width = 400;
    main.min_height = 300;
    main.center = true;
    return {main};
}

}  // namespace vyk::config
