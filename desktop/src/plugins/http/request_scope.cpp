/*
 * Reduces a request URL to the form that gets sent and tests that same form against the grant's
 * scope, so the string checked and the string returned are identical. Every refusal carries one
 * message quoting the caller's original text.
 */
#include "plugins/http/request_scope.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace vyk::plugins::http {

Result<std::string> check_request_url(const framework::UrlScope* scope, std::string_view url) {
    auto refused = [url] {
        return fail(fmt::format("url not allowed on the configured scope: {}", url));
    };
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return refused();
    }
    boost::urls::url normalized(*parsed);
    // The fragment belongs to the page; it is never sent.
    normalized.remove_fragment();
    normalized.normalize_scheme();
    normalized.normalize_authority();
    const auto scheme = normalized.scheme_id();
    const bool web = scheme == boost::urls::scheme::https || scheme == boost::urls::scheme::http;
    // The order matters: a null scope refuses the request before scope_allows would dereference
    // it.
    if (!web || !normalized.has_authority() || normalized.encoded_host().empty() || !scope ||
        !framework::scope_allows(*scope, normalized.buffer())) {
        return refused();
    }
    // Scheme "HTTPS" comes back as "https", and a trailing "#top" is gone.
    return std::string(normalized.buffer());
}

}  // namespace vyk::plugins::http
