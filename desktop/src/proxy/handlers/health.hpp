#pragma once
// GET /health: answers as soon as the proxy serves, before anything is paired.

#include <string>

#include <type_traits>

#include "http/json/record.hpp"
#include "http/server/router.hpp"
#include "runtime/program_version.hpp"

namespace vyk::proxy {

struct HealthResponse {
    std::string status = "ok";
    std::string version = runtime::kProgramVersion;
};
constexpr auto describe_record(std::type_identity<HealthResponse>) {
    return http::record<HealthResponse>("HealthResponse",
                                        http::field("status", &HealthResponse::status),
                                        http::field("version", &HealthResponse::version));
}

runtime::Task<http::Response> health_check(http::Request& request);

}  // namespace vyk::proxy
