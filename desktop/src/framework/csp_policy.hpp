#pragma once
// The Content-Security-Policy of an HTML page: the configured directives, plus in script-src
// one nonce per placeholder of this load and the script hashes of the build.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace vyk::framework {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};
using CspPolicy = std::vector<CspDirective>;

inline constexpr std::string_view kNoncePlaceholder = "__NATIVE_SCRIPT_NONCE__";

// 8 bytes of the system's cryptographic random source.
Result<std::uint64_t> random_nonce();
using NonceSource = std::function<Result<std::uint64_t>()>;

struct NoncedPage {
    std::string text;
    // In the order of replacement.
    std::vector<std::uint64_t> nonces;
};

// Each placeholder gets a nonce of its own, written in decimal.
Result<NoncedPage> replace_nonce_placeholders(std::string_view text, const NonceSource& next_nonce);

// The header value: directives in configured order, joined by "; ".
std::string build_csp_header(const CspPolicy& policy, std::span<const std::uint64_t> nonces,
                             std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> inline_hashes);

}  // namespace vyk::framework
