/*
 * Produces the per-load part of the Content-Security-Policy. Placeholders in a page are replaced
 * by random numbers, which are returned beside the text and then listed with the script hashes in
 * the script-src directive. The page and the header must come from the same replacement, or the
 * browser will not match the nonces.
 */
#include "framework/csp_policy.hpp"

#include <algorithm>

#include <openssl/rand.h>

namespace vyk::framework {

Result<std::uint64_t> random_nonce() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return fail("the system random source failed");
    }
    // Folds the bytes with the first as the highest: six zeros followed by 1 and 2 give 1 * 256 +
    // 2 = 258.
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

// Every occurrence gets its own nonce, in text order. With a placeholder between "a" and "b" and
// another between "b" and "c", nonces 7 and 9 give "a7b9c" and the list 7, 9. One failed nonce
// discards the whole page.
Result<NoncedPage> replace_nonce_placeholders(std::string_view text,
                                              const NonceSource& next_nonce) {
    NoncedPage page;
    page.text.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(kNoncePlaceholder); at != std::string_view::npos;
         at = text.find(kNoncePlaceholder, from)) {
        auto nonce = next_nonce();
        if (!nonce) {
            return fail(nonce.error());
        }
        page.text.append(text.substr(from, at - from));
        page.text.append(std::to_string(*nonce));
        page.nonces.push_back(*nonce);
        // Continues behind the placeholder in the source text, so inserted digits are not
        // searched.
        from = at + kNoncePlaceholder.size();
    }
    page.text.append(text.substr(from));
    return page;
}

namespace {

// Directives are joined by "; " and a directive without sources is written as its bare name.
void append_directive(std::string& header, std::string_view name,
                      const std::vector<std::string>& sources) {
    if (!header.empty()) {
        header.append("; ");
    }
    header.append(name);
    for (const auto& source : sources) {
        header.push_back(' ');
        header.append(source);
    }
}

// Works on its own copy of the sources, so the policy stays unchanged between loads. 'self' is put
// in front if absent, since a list of nonces and hashes alone would not cover scripts by origin.
std::vector<std::string> script_sources(std::vector<std::string> sources,
                                        std::span<const std::uint64_t> nonces,
                                        std::span<const std::string_view> script_hashes,
                                        std::span<const std::string_view> inline_hashes) {
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.insert(sources.begin(), "'self'");
    }
    for (auto nonce : nonces) {
        sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    }
    sources.insert(sources.end(), script_hashes.begin(), script_hashes.end());
    sources.insert(sources.end(), inline_hashes.begin(), inline_hashes.end());
    return sources;
}

}  // namespace

std::string build_csp_header(const CspPolicy& policy, std::span<const std::uint64_t> nonces,
                             std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> inline_hashes) {
    // With nothing to add, the policy is written as configured, without an added 'self'.
    const bool adds = !nonces.empty() || !script_hashes.empty() || !inline_hashes.empty();
    std::string header;
    bool has_script_src = false;
    for (const auto& directive : policy) {
        if (adds && directive.name == "script-src") {
            has_script_src = true;
            append_directive(
                header, directive.name,
                script_sources(directive.sources, nonces, script_hashes, inline_hashes));
        } else {
            append_directive(header, directive.name, directive.sources);
        }
    }
    // Browsers use default-src for scripts only while script-src is absent, so the additions need
    // a directive of their own. A policy of default-src 'self' with nonce 7 becomes "default-src
    // 'self'; script-src 'self' 'nonce-7'".
    if (adds && !has_script_src) {
        append_directive(header, "script-src",
                         script_sources({}, nonces, script_hashes, inline_hashes));
    }
    return header;
}

}  // namespace vyk::framework
