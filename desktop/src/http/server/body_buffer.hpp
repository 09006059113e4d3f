#pragma once
// The bytes of one request body while the server holds them. The buffer refuses to grow past
// its limit, so a body over the limit is stopped at its first byte too many and never held
// whole; its memory is counted in a process-wide total that tests and benchmarks read.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace vyk::http {

class BodyBuffer {
  public:
    explicit BodyBuffer(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : limit_(limit) {}
    BodyBuffer(BodyBuffer&& other) noexcept;
    BodyBuffer& operator=(BodyBuffer&& other) noexcept;
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;
    ~BodyBuffer();

    // Lowers the limit; false (and nothing changes) when more bytes than that are held already.
    bool limit_to(std::size_t limit);
    std::size_t limit() const { return limit_; }

    // Room for a declared length at once, so the bytes are not moved while they arrive.
    void expect(std::size_t length);
    // Appends the bytes, or appends nothing and answers false when they would pass the limit.
    bool append(std::string_view bytes);

    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Hands the bytes on without a copy; they are no longer counted here.
    std::string release() &&;

  private:
    void grow_to(std::size_t capacity);
    void count_capacity();

    std::string bytes_;
    std::size_t limit_;
    std::size_t counted_ = 0;
};

// Memory held in request bodies across the process: now, and the most since the last reset.
std::size_t body_bytes_held();
std::size_t body_bytes_peak();
void reset_body_bytes_peak();

}  // namespace vyk::http
