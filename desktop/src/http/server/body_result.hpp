#pragma once
// The outcome of reading a request body: a view of its bytes, which the request holds for as
// long as it lives, or why there are none.

#include <string>
#include <string_view>
#include <utility>

#include "runtime/result.hpp"

namespace vyk::http {

enum class BodyErrorKind {
    too_large,  // more than the limit arrived or was declared
    failed,     // the peer broke off, a time limit ran out, ...
};

struct BodyError {
    BodyErrorKind kind = BodyErrorKind::failed;
    // "length limit exceeded" when too large; otherwise what stopped the read.
    std::string message;

    bool too_large() const { return kind == BodyErrorKind::too_large; }
};

inline BodyError body_too_large() {
    return BodyError{BodyErrorKind::too_large, "length limit exceeded"};
}
inline BodyError body_failed(std::string message) {
    return BodyError{BodyErrorKind::failed, std::move(message)};
}

using BodyResult = Result<std::string_view, BodyError>;

}  // namespace vyk::http
