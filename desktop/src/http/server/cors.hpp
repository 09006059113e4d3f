#pragma once
// The cross-origin layer (the CORS protocol of the Fetch standard): admitted origins are
// echoed back, every answer names what it varies on, and OPTIONS is answered here.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server/router.hpp"

namespace vyk::http {

struct CorsConfig {
    // Whether an `origin` value is admitted (and echoed in access-control-allow-origin).
    std::function<bool(std::string_view)> allow_origin;
    std::vector<std::string> allow_methods;  // joined by ","
    std::vector<std::string> allow_headers;  // joined by ","
    std::vector<std::string> vary;           // joined by ", "
};

Layer cors_layer(CorsConfig config);

}  // namespace vyk::http
