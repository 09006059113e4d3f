#include "proxy/handlers/health.hpp"

namespace vyk::proxy {

nlohmann::ordered_json to_json(const HealthResponse& health) {
    nlohmann::ordered_json json;
    json["status"] = health.status;
    json["version"] = health.version;
    return json;
}

runtime::Task<http::Response> health_check(http::Request&) {
    // The answer never changes while the program runs: written once.
    static const std::string body = to_json(HealthResponse{}).dump();
    co_return http::Response::json_text(200, body);
}

}  // namespace vyk::proxy
