#pragma once
// A request body that is read only when a layer or handler asks for it, with a byte limit.

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/run_time.hpp"

namespace vyk::http {

// The outcome of reading a body: its bytes, "too large" (more than the limit arrived or was
// declared), or another failure (the peer broke off, a time limit ran out).
class BodyResult {
  public:
    static BodyResult success(std::string body) { return BodyResult(Kind::ok, std::move(body)); }
    static BodyResult too_large() { return BodyResult(Kind::too_large, "length limit exceeded"); }
    static BodyResult failed(std::string message) {
        return BodyResult(Kind::failed, std::move(message));
    }

    bool ok() const { return kind_ == Kind::ok; }
    explicit operator bool() const { return ok(); }
    bool is_too_large() const { return kind_ == Kind::too_large; }

    // The bytes, when ok().
    const std::string& body() const& { return text_; }
    std::string&& body() && { return std::move(text_); }
    // The description of the failure, when !ok(); "length limit exceeded" when too large.
    const std::string& error() const { return text_; }

  private:
    enum class Kind { ok, too_large, failed };
    BodyResult(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Where a connection delivers a request's body from. Lives as long as the request.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Reads the whole rest of the body, failing once more than `limit` bytes are declared or
    // arrive. Called at most once.
    virtual runtime::Task<BodyResult> read_all(std::size_t limit) = 0;
};

}  // namespace vyk::http
