#pragma once
// The request-body limit layer: a declared length over the limit is refused with 413
// "length limit exceeded" before the handler runs; otherwise reading the body fails once more
// than the limit arrives.

#include <cstddef>

#include "http/router.hpp"

namespace vyk::http {

Layer body_limit_layer(std::size_t limit);

}  // namespace vyk::http
