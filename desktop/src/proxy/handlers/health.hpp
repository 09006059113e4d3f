#pragma once
// GET /health: answers as soon as the proxy serves, before anything is paired.

#include <string>

#include <nlohmann/json.hpp>

#include "http/router.hpp"

namespace vyk::proxy {

inline constexpr const char* program_version = "0.1.0";

struct HealthResponse {
    std::string status = "ok";
    std::string version = program_version;
};
nlohmann::ordered_json to_json(const HealthResponse& health);

runtime::Task<http::Response> health_check(http::Request& request);

}  // namespace vyk::proxy
