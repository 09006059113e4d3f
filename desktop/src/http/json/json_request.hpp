#pragma once
// The JSON body reader applied to a request: media type first, then the body collected
// under the reader's limit, then the parse and the fit to the record.

#include "http/json/json_body.hpp"
#include "http/server/request.hpp"

namespace vyk::http {

template <Record T>
runtime::Task<ReadResult<T>> read_json_request(Request& request) {
    const auto content_type = request.header("content-type");
    if (!content_type || !is_json_content_type(*content_type)) {
        co_return read_json_body<T>(content_type, std::string_view{});
    }
    const BodyResult read = co_await request.read_body(kJsonBodyLimit);
    co_return read_json_body<T>(content_type, read);
}

}  // namespace vyk::http
