#pragma once
// GET /health: answers as soon as the proxy serves, before anything is paired.

#include <string>

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "runtime/program_version.hpp"

namespace vyk::proxy {

struct HealthResponse {
    std::string status = "ok";
    std::string version = runtime::program_version;
};
nlohmann::ordered_json to_json(const HealthResponse& health);

runtime::Task<http::Response> health_check(http::Request& request);

}  // namespace vyk::proxy
