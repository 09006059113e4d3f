/*
 * Turns a requested path into a complete response: it finds the embedded file, expands it and
 * picks its content type. HTML pages also get fresh nonces, and the same nonces go into the policy
 * header, so body and header have to be produced in one call. Failures come back as plain-text 404
 * or 500 responses.
 */
#include "framework/asset_server.hpp"

namespace vyk::framework {

// Names are compared exactly, including case, and the first match wins. The view points into this
// response and must not outlive it.
std::string_view AssetResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

namespace {

AssetResponse plain(unsigned status, std::string body) {
    AssetResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, const CspPolicy& csp, std::string_view path,
                          const NonceSource& next_nonce) {
    // Rewritten before the lookup, because the content type and the inline hashes below are chosen
    // by this path too.
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    const EmbeddedAsset* asset = find_asset(table, path);
    if (!asset) {
        return plain(404, "Not found");
    }
    auto bytes = read_asset(*asset);
    if (!bytes) {
        return plain(500, bytes.error());
    }

    AssetResponse response;
    response.headers.emplace_back("Content-Type", std::string(content_type_for(path)));
    // Other files leave here unchanged and without a policy header.
    if (!is_html_path(path)) {
        response.body = std::move(bytes).value();
        return response;
    }
    auto page = replace_nonce_placeholders(*bytes, next_nonce);
    if (!page) {
        return plain(500, page.error());
    }
    response.headers.emplace_back(
        "Content-Security-Policy",
        build_csp_header(csp, page->nonces, table.script_hashes, inline_hashes_of(table, path)));
    response.body = std::move(page->text);
    return response;
}

}  // namespace vyk::framework
