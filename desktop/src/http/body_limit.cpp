#include "http/body_limit.hpp"

#include <charconv>
#include <cstdint>

namespace vyk::http {

namespace {

// A content-length that is not a plain decimal number was already refused by the connection;
// here only the value matters.
bool declares_more_than(const Request& request, std::size_t limit) {
    auto declared = request.header("content-length");
    if (!declared) {
        return false;
    }
    std::uint64_t length = 0;
    auto [end, error] =
        std::from_chars(declared->data(), declared->data() + declared->size(), length);
    if (error == std::errc::result_out_of_range) {
        return true;
    }
    return error == std::errc() && end == declared->data() + declared->size() && length > limit;
}

}  // namespace

Layer body_limit_layer(std::size_t limit) {
    return [limit](Request& request, const Next& next) -> runtime::Task<Response> {
        if (declares_more_than(request, limit)) {
            co_return Response::text(413, "length limit exceeded");
        }
        request.limit_body(limit);
        co_return co_await next(request);
    };
}

}  // namespace vyk::http
