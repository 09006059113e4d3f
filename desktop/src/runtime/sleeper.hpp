#pragma once
// Timers for long waits (the sign-in listener's 300 s), behind an interface so tests can end
// them on demand instead of waiting. A sleep ends early, without an error, when the awaiting
// task is cancelled (for instance by the `||` of boost::asio::experimental::awaitable_operators).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/run_time.hpp"

namespace vyk::runtime {

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual Task<void> sleep_for(std::chrono::nanoseconds duration) = 0;
};

// Sleeps on the machine's steady clock.
std::shared_ptr<Sleeper> real_sleeper();

// For tests: time stands still until the test moves it. Safe to use from several threads.
class ManualSleeper final : public Sleeper {
  public:
    ManualSleeper();
    ~ManualSleeper() override;

    Task<void> sleep_for(std::chrono::nanoseconds duration) override;

    // Moves this sleeper's time forward and ends every sleep whose time has come.
    void advance(std::chrono::nanoseconds step);
    // Ends every sleep now, however long it was.
    void fire_all();

    // Sleeps begun and not yet ended.
    std::size_t pending() const;
    // Sleeps begun since construction.
    std::uint64_t started() const;
    // Blocks the calling thread until at least `count` sleeps are pending; false on time-out.
    // The default only turns a hang into a failure: far beyond the slowest sanitizer run.
    bool wait_for_pending(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace vyk::runtime
