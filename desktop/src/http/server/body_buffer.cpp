#include "http/server/body_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace vyk::http {

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void count(std::size_t added, std::size_t removed) {
    if (added <= removed) {
        held.fetch_sub(removed - added);
        return;
    }
    const std::size_t now = held.fetch_add(added - removed) + (added - removed);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

}  // namespace

std::size_t body_bytes_held() {
    return held.load();
}

std::size_t body_bytes_peak() {
    return peak.load();
}

void reset_body_bytes_peak() {
    peak.store(held.load());
}

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      limit_(other.limit_),
      counted_(std::exchange(other.counted_, 0)) {
    other.bytes_.clear();
}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
    if (this != &other) {
        count(0, counted_);
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
        limit_ = other.limit_;
        counted_ = std::exchange(other.counted_, 0);
    }
    return *this;
}

BodyBuffer::~BodyBuffer() {
    count(0, counted_);
}

bool BodyBuffer::limit_to(std::size_t limit) {
    if (bytes_.size() > limit) {
        return false;
    }
    limit_ = std::min(limit_, limit);
    return true;
}

void BodyBuffer::expect(std::size_t length) {
    if (length > bytes_.capacity()) {
        grow_to(std::min(length, limit_));
    }
}

bool BodyBuffer::append(std::string_view bytes) {
    if (bytes.size() > limit_ - bytes_.size()) {
        return false;
    }
    const std::size_t needed = bytes_.size() + bytes.size();
    if (needed > bytes_.capacity()) {
        // Doubling, but never past the limit: a body at its limit holds no more than that.
        grow_to(std::min(limit_, std::max(needed, 2 * bytes_.capacity())));
    }
    bytes_.append(bytes);
    count_capacity();
    return true;
}

std::string BodyBuffer::release() && {
    count(0, std::exchange(counted_, 0));
    return std::move(bytes_);
}

void BodyBuffer::grow_to(std::size_t capacity) {
    // A fresh string takes exactly the capacity asked for, where reserve() on a grown one may
    // round it up to twice the old one.
    std::string bigger;
    bigger.reserve(capacity);
    bigger.append(bytes_);
    bytes_ = std::move(bigger);
    count_capacity();
}

void BodyBuffer::count_capacity() {
    const std::size_t now = bytes_.capacity();
    if (now != counted_) {
        count(now, counted_);
        counted_ = now;
    }
}

}  // namespace vyk::http
