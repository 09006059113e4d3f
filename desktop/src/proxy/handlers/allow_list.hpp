#pragma once
// The server paths that paired apps may reach through the proxy: exact paths, and prefixes
// under which any further path is forwarded unless it could climb out of the prefix.

#include <array>
#include <string_view>

namespace vyk::proxy {

inline constexpr std::array<std::string_view, 30> ALLOWED_ROUTES = {
    "/api/health",
    "/api/status",
    "/api/whoami",
    "/api/pconfig",
    "/api/templates",
    "/api/templates/refresh",
    "/api/bridges/status",
    "/api/secrets/list",
    "/api/execute",
    "/api/reports",
    "/api/pipelines",
    "/api/data-syncs",
    "/api/data-syncs/adhoc/preview",
    "/api/data-syncs/adhoc/execute",
    "/api/data-syncs/discover-target",
    "/api/data-syncs/suggest-mapping",
    "/api/ai/quota",
    "/api/ai/context",
    "/api/ai/agent/report",
    "/api/ai/agent/pipeline",
    "/api/ai/agent/edit-report",
    "/api/ai/agent/edit-pipeline",
    "/api/ai/agent/edit-template",
    "/api/ai/agent/validate-pipeline",
    "/api/ai/agent/validate-report",
    "/api/ai/agent/queue-stats",
    "/api/ai/agent/data-sync",
    "/api/ai/agent/edit-data-sync",
    "/vyk/app/discover",
    "/vyk/app/query",
};

inline constexpr std::array<std::string_view, 4> ALLOWED_PREFIXES = {
    "/api/secrets/",
    "/api/reports/",
    "/api/pipelines/",
    "/api/data-syncs/",
};

// Case-sensitive, on the raw path (no percent-decoding); a query after "?" is ignored.
bool is_route_allowed(std::string_view path);

}  // namespace vyk::proxy
