/*
 * Handles URLs as plain text, without validating them: one function prepares the base for joining,
 * the other masks it for logging.
 */
#include "korva/url.hpp"

#include <fmt/format.h>

#include "runtime/trim.hpp"

namespace vyk::korva {

std::string trim_trailing_slashes(std::string_view text) {
    return std::string(runtime::trim_end(text, "/"));
}

std::string url_for_log(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(url);
    }
    std::size_t authority = scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) {
        authority_end = url.size();
    }
    std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) {
        return std::string(url);
    }
    return fmt::format("{}***{}", url.substr(0, authority), url.substr(at));
}

}  // namespace vyk::korva
