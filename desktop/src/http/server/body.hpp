#pragma once
// A request body that is read only when a layer or handler asks for it, with a byte limit.

#include <cstddef>

#include "http/server/body_buffer.hpp"
#include "http/server/body_result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

// Where a connection delivers a request's body from. Lives as long as the request.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Reads the whole rest of the body, failing "too large" once more than `limit` bytes are
    // declared or arrive: the read stops there, so no more than `limit` bytes are ever held.
    // Called at most once.
    virtual runtime::Task<Result<BodyBuffer, BodyError>> read_all(std::size_t limit) = 0;
};

}  // namespace vyk::http
