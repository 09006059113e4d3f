/*
 * Refuses a request by its declared length where that is possible and otherwise passes the limit
 * on to the request, so a body without a usable length is still bounded while it is read.
 */
#include "http/server/body_limit.hpp"

#include <charconv>
#include <cstdint>

namespace vyk::http {

bool declares_more_than(std::string_view content_length, std::size_t limit) {
    std::uint64_t length = 0;
    const char* end = content_length.data() + content_length.size();
    auto [stop, error] = std::from_chars(content_length.data(), end, length);
    // Digits too large for 64 bits exceed any limit.
    if (error == std::errc::result_out_of_range) {
        return true;
    }
    // With limit 10, "10" passes and "11" is over; "11x" stops early and yields false.
    return error == std::errc() && stop == end && length > limit;
}

Layer body_limit_layer(std::size_t limit) {
    // A plain function: a request within the limit costs no coroutine frame here.
    return [limit](Request& request, const Next& next) -> runtime::Task<Response> {
        if (auto declared = request.header("content-length");
            declared && declares_more_than(*declared, limit)) {
            return answer_with(Response::text(413, "length limit exceeded"));
        }
        request.limit_body(limit);
        return next(request);
    };
}

}  // namespace vyk::http
