/*
 * Looks up embedded files by path, expands them, and derives content types from extensions.
 * Lookup, inline hashes and type are separate queries, so a caller must pass the same path to each
 * of them.
 */
#include "framework/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "framework/brotli_codec.hpp"

namespace vyk::framework {

// The binary search relies on the byte order of the table; an unsorted one would miss files. It
// stops at the first path not below the key, so equality still has to be checked: asking for "/b"
// among "/a" and "/c" lands on "/c" and gives null.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
    auto it = std::lower_bound(
        table.assets.begin(), table.assets.end(), path,
        [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
    if (it == table.assets.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

Result<std::string> read_asset(const EmbeddedAsset& asset) {
    return brotli_decompress(
        std::span<const unsigned char>(asset.compressed, asset.compressed_size), asset.size);
}

std::span<const std::string_view> inline_hashes_of(const AssetTable& table, std::string_view path) {
    for (const auto& entry : table.inline_hashes) {
        if (entry.page == path) {
            return entry.hashes;
        }
    }
    return {};
}

namespace {

// A dot before the last slash belongs to a directory: "/v1.2/readme" has its dot at 3 and slash at
// 5, so the result is empty, while "/js/app.min.js" gives "js".
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

}  // namespace

// The comparison is case-sensitive, so "/a.PNG" gets the fallback type.
std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain; charset=utf-8"},
        {"map", "application/json"},
    }};
    const auto extension = extension_of(path);
    for (const auto& [ext, type] : kTypes) {
        if (ext == extension) {
            return type;
        }
    }
    return "application/octet-stream";
}

// Must name the same extensions as the text/html rows above: `serve_asset` adds nonces and the
// policy header only where this is true.
bool is_html_path(std::string_view path) {
    const auto extension = extension_of(path);
    return extension == "html" || extension == "htm";
}

}  // namespace vyk::framework
