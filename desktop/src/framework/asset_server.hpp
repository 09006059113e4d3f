#pragma once
// Answers to requests for the page files: the file with its content type, and for HTML pages
// the per-load nonces and the Content-Security-Policy header.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/asset_table.hpp"
#include "framework/csp_policy.hpp"

namespace vyk::framework {

struct AssetResponse {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, or empty.
    std::string_view header(std::string_view name) const;
};

// `path` as requested ("/" stands for "/index.html").
AssetResponse serve_asset(const AssetTable& table, const CspPolicy& csp, std::string_view path,
                          const NonceSource& next_nonce = random_nonce);

}  // namespace vyk::framework
