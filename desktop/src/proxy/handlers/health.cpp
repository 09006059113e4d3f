#include "proxy/handlers/health.hpp"

namespace vyk::proxy {

nlohmann::ordered_json to_json(const HealthResponse& health) {
    nlohmann::ordered_json json;
    json["status"] = health.status;
    json["version"] = health.version;
    return json;
}

runtime::Task<http::Response> health_check(http::Request&) {
    co_return http::Response::json(200, to_json(HealthResponse{}));
}

}  // namespace vyk::proxy
