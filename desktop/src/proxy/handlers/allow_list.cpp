#include "proxy/handlers/allow_list.hpp"

#include <algorithm>
#include <string>

namespace vyk::proxy {

namespace {

bool contains_encoded_dot(std::string_view text) {
    return text.find("%2e") != std::string_view::npos || text.find("%2E") != std::string_view::npos;
}

// The rest with every separator the server may read as one written as "/": an encoded slash
// ("%2F") and a backslash, written or encoded ("%5C"), as some servers take it for a slash.
std::string with_plain_separators(std::string_view rest) {
    std::string out;
    out.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string_view escape = rest.substr(i, 3);
        if (rest[i] == '\\') {
            out += '/';
        } else if (escape.size() == 3 && escape[0] == '%' &&
                   ((escape[1] == '2' && (escape[2] == 'f' || escape[2] == 'F')) ||
                    (escape[1] == '5' && (escape[2] == 'c' || escape[2] == 'C')))) {
            out += '/';
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// A "." segment: the rest is ".", or holds "./" at its start, "/./" or "/." at its end.
bool contains_dot_segment(std::string_view rest) {
    return rest == "." || rest.starts_with("./") || rest.ends_with("/.") ||
           rest.find("/./") != std::string_view::npos;
}

}  // namespace

bool is_route_allowed(std::string_view path) {
    path = path.substr(0, path.find('?'));
    if (std::find(ALLOWED_ROUTES.begin(), ALLOWED_ROUTES.end(), path) != ALLOWED_ROUTES.end()) {
        return true;
    }
    for (std::string_view prefix : ALLOWED_PREFIXES) {
        if (path.starts_with(prefix)) {
            // The server decodes and normalises the path; a dot segment, written or encoded,
            // could take it out of the prefix or back to the prefix itself.
            const std::string rest = with_plain_separators(path.substr(prefix.size()));
            return !rest.empty() && rest.find("..") == std::string::npos &&
                   !contains_dot_segment(rest) && !contains_encoded_dot(rest);
        }
    }
    return false;
}

}  // namespace vyk::proxy
