#pragma once
// The request-body limit layer: a declared length over the limit is refused with 413
// "length limit exceeded" before the handler runs; otherwise reading the body fails once more
// than the limit arrives.

#include <cstddef>
#include <string_view>

#include "http/server/router.hpp"

namespace vyk::http {

Layer body_limit_layer(std::size_t limit);

// Whether a "content-length" value declares more than `limit` bytes. A value that is not a
// plain decimal number was already refused by the connection; here only the number matters.
bool declares_more_than(std::string_view content_length, std::size_t limit);

}  // namespace vyk::http
