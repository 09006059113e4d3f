#include "runtime/clock.hpp"

namespace vyk::runtime {

ManualClock::ManualClock()
    : mono_(MonoTime{} + std::chrono::hours(1000)),
      wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

MonoTime ManualClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    mono_ += step;
    wall_ += std::chrono::duration_cast<WallTime::duration>(step);
}

void ManualClock::set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

void ManualClock::set_monotonic(MonoTime mono) {
    std::lock_guard lock(mutex_);
    mono_ = mono;
}

std::shared_ptr<Clock> system_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace vyk::runtime
