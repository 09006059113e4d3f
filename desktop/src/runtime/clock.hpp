#pragma once
// Clocks are read through an object so tests can set the time instead of sleeping.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vyk::runtime {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual MonoTime monotonic_now() const = 0;
    virtual WallTime wall_now() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
  public:
    MonoTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until a test moves it. Safe to use from several threads.
class ManualClock final : public Clock {
  public:
    ManualClock();
    MonoTime monotonic_now() const override;
    WallTime wall_now() const override;

    // Moves both clocks forward (or back, for a negative step).
    void advance(std::chrono::nanoseconds step);
    void set_wall(WallTime wall);
    void set_monotonic(MonoTime mono);

  private:
    mutable std::mutex mutex_;
    MonoTime mono_;
    WallTime wall_;
};

// The clock shared by everything that does not get one handed in.
std::shared_ptr<Clock> system_clock();

// Age of `then` measured at `now`; zero when now reads earlier than then.
inline std::chrono::nanoseconds age_of(MonoTime then, MonoTime now) {
    return now < then ? std::chrono::nanoseconds::zero() : now - then;
}

// Whole seconds of a duration, truncated; zero for a negative one.
inline std::uint64_t whole_seconds(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace vyk::runtime
