// The allow-list matcher. Besides not crashing, a path it lets through must stay inside what it
// allows once the server has decoded its escapes and resolved its dot segments: an exact route,
// or a path under a prefix that neither climbs out of it nor comes back to the prefix itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/message/percent_decode.hpp"
#include "proxy/handlers/allow_list.hpp"

namespace {

// The path with "." and ".." segments resolved as RFC 3986 resolves them (empty segments kept,
// backslashes read as slashes, as some servers do).
std::string resolved(std::string_view path) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string_view> out;
    std::string_view rest = slashed;
    bool dot_last = false;
    for (;;) {
        const auto end = rest.find('/');
        const auto segment = rest.substr(0, end);
        dot_last = segment == "." || segment == "..";
        if (segment == "..") {
            if (out.size() > 1) {
                out.pop_back();
            }
        } else if (segment != ".") {
            out.push_back(segment);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    if (dot_last) {
        out.emplace_back();
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
            joined += '/';
        }
        joined += out[i];
    }
    return joined;
}

bool stays_allowed(std::string_view path) {
    const std::string target = resolved(vyk::http::percent_decode(path));
    for (std::string_view route : vyk::proxy::ALLOWED_ROUTES) {
        if (target == route || target == std::string(route) + "/") {
            return true;
        }
    }
    for (std::string_view prefix : vyk::proxy::ALLOWED_PREFIXES) {
        if (target.starts_with(prefix) && target.size() > prefix.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = vyk::fuzz::as_text(data, size);
    if (vyk::proxy::is_route_allowed(path)) {
        auto before_query = path.substr(0, path.find('?'));
        if (!stays_allowed(before_query)) {
            std::fprintf(stderr, "allowed path leaves the allow-list: %.*s\n",
                         static_cast<int>(before_query.size()), before_query.data());
            __builtin_trap();
        }
    }
    return 0;
}
