#pragma once
// The page's files compiled into the program: Brotli-compressed bytes per path, and the
// script sources of the security policy computed from the same bytes at build time.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::framework {

struct EmbeddedAsset {
    // Below the page directory, with a leading "/": "/index.html", "/js/app.js".
    std::string_view path;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};

struct InlineScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    // Sorted by path in byte order.
    std::span<const EmbeddedAsset> assets;
    // One "'sha256-...'" source per ".js" asset, in path byte order.
    std::span<const std::string_view> script_hashes;
    // One entry per HTML asset: the sources of its inline scripts.
    std::span<const InlineScriptHashes> inline_hashes;
};

// Exact path lookup; null when the table has no such file.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The file's original bytes.
Result<std::string> read_asset(const EmbeddedAsset& asset);

// The inline-script sources of an HTML asset (empty for any other path).
std::span<const std::string_view> inline_hashes_of(const AssetTable& table, std::string_view path);

// The Content-Type for a path's extension; "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view path);

bool is_html_path(std::string_view path);

// The table of the page under src/, generated at build time.
const AssetTable& embedded_page_assets();

}  // namespace vyk::framework
