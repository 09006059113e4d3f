/*
 * Drives sleeps on a clock that moves only when told to, then on real timers. With the manual
 * clock, a test spawns a sleep, waits until it is pending, and only then advances, because a
 * deadline counts from the moment the sleep begins. Short timed waits on the future show that a
 * sleep has not ended; the long kPatience limit is for those that must.
 */
#include "runtime/sleeper.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "support/patience.hpp"
#include "support/run_task.hpp"

namespace vyk::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Which of two sleeps ends first. A named coroutine, not an immediately invoked lambda, whose
// captures would be gone before the coroutine runs.
Task<std::size_t> first_to_end(Sleeper& sleeper, std::chrono::nanoseconds a,
                               std::chrono::nanoseconds b) {
    // Gives 0 when a ends first and 1 when b does. The sleep that loses is cancelled and has ended
    // before the operator returns. The sleeper is held by reference and must outlive the task.
    auto outcome = co_await (sleeper.sleep_for(a) || sleeper.sleep_for(b));
    co_return outcome.index();
}

TEST(ManualSleeper, SleepEndsWhenItsTimeHasComeAndNotBefore) {
    RunTime run_time(2);
    ManualSleeper sleeper;
    auto slept = asio::co_spawn(run_time.executor(), sleeper.sleep_for(300s), asio::use_future);
    ASSERT_TRUE(sleeper.wait_for_pending(1));
    sleeper.advance(299s);
    EXPECT_EQ(slept.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(sleeper.pending(), 1u);
    // 299 s and 1 s add up to exactly the deadline, which is enough to end the sleep.
    sleeper.advance(1s);
    EXPECT_EQ(slept.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_EQ(sleeper.pending(), 0u);
    // started counts the sleeps ever begun, so unlike pending it does not fall back when one ends.
    EXPECT_EQ(sleeper.started(), 1u);
}

TEST(ManualSleeper, DeadlinesCountFromWhenEachSleepBegan) {
    RunTime run_time(2);
    ManualSleeper sleeper;
    auto first = asio::co_spawn(run_time.executor(), sleeper.sleep_for(10s), asio::use_future);
    ASSERT_TRUE(sleeper.wait_for_pending(1));
    // The second sleep begins at 6 s, so the deadlines are 10 s and 16 s. Advancing by 4 s reaches
    // the first and leaves the second 6 s short.
    sleeper.advance(6s);
    auto second = asio::co_spawn(run_time.executor(), sleeper.sleep_for(10s), asio::use_future);
    ASSERT_TRUE(sleeper.wait_for_pending(2));
    sleeper.advance(4s);
    EXPECT_EQ(first.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
    // Ends the second sleep although the clock was advanced to only 10 s of its 16.
    sleeper.fire_all();
    EXPECT_EQ(second.wait_for(testing::kPatience), std::future_status::ready);
}

TEST(ManualSleeper, CancelledSleepLeavesNothingPending) {
    RunTime run_time(2);
    ManualSleeper sleeper;
    // A sleep of zero length ends without any advance, so it wins and the 300 s sleep is
    // cancelled.
    auto raced = run_task(run_time, first_to_end(sleeper, 300s, 0ns));
    EXPECT_EQ(raced, 1u);
    EXPECT_EQ(sleeper.pending(), 0u);
}

TEST(RealSleeper, SleepsAtLeastTheDurationAndEndsWhenCancelled) {
    RunTime run_time(2);
    auto sleeper = real_sleeper();
    const auto start = std::chrono::steady_clock::now();
    run_task(run_time, sleeper->sleep_for(10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);

    const auto raced_start = std::chrono::steady_clock::now();
    auto raced = run_task(run_time, first_to_end(*sleeper, 300s, 1ms));
    EXPECT_EQ(raced, 1u);
    // The cancelled sleep would last 300 s.
    EXPECT_LT(std::chrono::steady_clock::now() - raced_start, testing::kPatience);
}

}  // namespace
}  // namespace vyk::runtime
