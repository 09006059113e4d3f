/*
 * Exercises a channel that carries at most one value from a sender to a receiver. The test thread
 * or another thread sends or drops, while receive, a coroutine, runs on a RunTime, either through
 * run_task or spawned with a future that hands back its result. receive ends with the value, or
 * with nothing once the channel is closed unsent, and send returns whether the value was accepted.
 * Races use Asio's || on awaitables: the variant it returns has index 0 when the left side won and
 * 1 when the right side did.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "runtime/sleeper.hpp"
#include "support/run_task.hpp"

namespace vyk::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(OneShot, DeliversAValueSentBeforeOrDuringTheWait) {
    RunTime run_time(4);
    {
        auto [sender, receiver] = make_oneshot<std::string>();
        EXPECT_TRUE(sender.send("early"));
        EXPECT_EQ(run_task(run_time, receiver.receive()), "early");
    }
    {
        auto [sender, receiver] = make_oneshot<std::string>();
        // The receive is started before anything is sent, so its result can only come back through
        // the future.
        auto received = asio::co_spawn(run_time.executor(), receiver.receive(), asio::use_future);
        std::this_thread::sleep_for(5ms);  // let the receive park
        // The lambda owns the sender and is mutable because a captured object is const otherwise.
        // Joining before get means the send has returned by the time the value is read.
        std::thread other([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send("late")); });
        other.join();
        EXPECT_EQ(received.get(), "late");
    }
}

TEST(OneShot, DroppingTheSenderUnsentEndsTheWaitWithNothing) {
    RunTime run_time(4);
    auto [sender, receiver] = make_oneshot<int>();
    auto received = asio::co_spawn(run_time.executor(), receiver.receive(), asio::use_future);
    std::this_thread::sleep_for(5ms);
    { auto dropped = std::move(sender); }
    // Nothing limits this wait: if dropping the sender did not wake the parked receive, the test
    // would hang here.
    EXPECT_EQ(received.get(), std::nullopt);
    // Later receives see the closed channel at once.
    EXPECT_EQ(run_task(run_time, receiver.receive()), std::nullopt);
}

TEST(OneShot, ReplacingAnUnsentSenderClosesItsChannel) {
    RunTime run_time(2);
    auto [old_sender, old_receiver] = make_oneshot<int>();
    // The optional stands for a place that holds the current sender and is assigned a newer one.
    std::optional<OneShotSender<int>> slot(std::move(old_sender));
    auto [new_sender, new_receiver] = make_oneshot<int>();
    *slot = std::move(new_sender);
    // Move assignment has to close the channel the slot held before, or this receive would wait
    // for a sender that no longer exists. The new channel is untouched by that and still carries
    // the 5.
    EXPECT_EQ(run_task(run_time, old_receiver.receive()), std::nullopt);
    EXPECT_TRUE(slot->send(5));
    EXPECT_EQ(run_task(run_time, new_receiver.receive()), 5);
}

TEST(OneShot, SendReportsAReceiverThatIsGone) {
    auto [sender, receiver] = make_oneshot<int>();
    EXPECT_FALSE(sender.is_closed());
    { auto dropped = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(1));
    // A sender is used once.
    auto [second_sender, second_receiver] = make_oneshot<int>();
    // No receive is waiting here: the channel stores the value, so the send succeeds. The second
    // send is refused and must not overwrite the 1. The first try_receive takes the value out,
    // which leaves nothing for the second.
    EXPECT_TRUE(second_sender.send(1));
    EXPECT_FALSE(second_sender.send(2));
    EXPECT_EQ(second_receiver.try_receive(), 1);
    EXPECT_EQ(second_receiver.try_receive(), std::nullopt);
}

// With no value to carry, receive yields a truth value instead: true when send was called, false
// when the sender went away without it.
TEST(OneShot, VoidChannelTellsFiringFromDropping) {
    RunTime run_time(2);
    {
        auto [sender, receiver] = make_oneshot<void>();
        EXPECT_TRUE(sender.send());
        EXPECT_TRUE(run_task(run_time, receiver.receive()));
    }
    {
        auto [sender, receiver] = make_oneshot<void>();
        { auto dropped = std::move(sender); }
        EXPECT_FALSE(run_task(run_time, receiver.receive()));
    }
}

TEST(OneShot, ReceiveRacedAgainstATimerCanBeCancelledAndKeepsALaterValue) {
    RunTime run_time(4);
    auto sleeper = std::make_shared<ManualSleeper>();
    auto [sender, receiver] = make_oneshot<std::string>();
    // co_spawn gets the lambda itself rather than the task it returns, and so keeps the closure
    // alive while the coroutine runs. The captured references stay valid because raced.get()
    // returns before the locals go.
    auto raced = asio::co_spawn(
        run_time.executor(),
        // The binding is captured by name: clang 14 cannot capture a structured binding.
        [&receiver = receiver, &sleeper]() -> Task<std::size_t> {
            // Awaitables are lazy: neither the receive nor the sleep begins until the race is
            // awaited on the next line.
            auto race = receiver.receive() || sleeper->sleep_for(300s);
            auto outcome = co_await std::move(race);
            co_return outcome.index();
        },
        asio::use_future);
    // The clock may move only after the sleep has registered. A sleep that began after the advance
    // would count its 300 s from the later time, and the race would never end.
    ASSERT_TRUE(sleeper->wait_for_pending(1));
    sleeper->advance(300s);
    EXPECT_EQ(raced.get(), 1u);  // the timer won

    // The cancelled receive did not consume the channel.
    EXPECT_TRUE(sender.send("after"));
    EXPECT_EQ(run_task(run_time, receiver.receive()), "after");
}

TEST(OneShot, ValueWinningTheRaceCancelsTheSleep) {
    RunTime run_time(4);
    auto sleeper = std::make_shared<ManualSleeper>();
    auto [sender, receiver] = make_oneshot<int>();
    auto raced = asio::co_spawn(
        run_time.executor(),
        [&receiver = receiver, &sleeper]() -> Task<std::optional<int>> {
            auto race = receiver.receive() || sleeper->sleep_for(300s);
            auto outcome = co_await std::move(race);
            // A sleep that won would show up as an empty result and fail the comparison with 42.
            if (outcome.index() != 0) {
                co_return std::nullopt;
            }
            co_return std::get<0>(outcome);
        },
        asio::use_future);
    // Waiting for the pending sleep makes sure the value meets a race that is already under way.
    ASSERT_TRUE(sleeper->wait_for_pending(1));
    EXPECT_TRUE(sender.send(42));
    EXPECT_EQ(raced.get(), 42);
    // The || operator returns only after the losing side has ended too, so the count can be read
    // without polling.
    EXPECT_EQ(sleeper->pending(), 0u);
}

// Send and a real timer race on several threads; the racing task runs on a strand, as Asio's
// cancellation requires. The value is never duplicated or altered,
// and mostly it ends up somewhere: delivered by the race or still waiting in the channel. Only
// a wake-up already under way when the timer wins can be discarded along with the race.
TEST(OneShot, SendAndTimerRacingOnSeveralThreadsStaySound) {
    RunTime run_time(4);
    int delivered_count = 0;
    int kept_count = 0;
    constexpr int iterations = 300;
    for (int i = 0; i < iterations; ++i) {
        auto [sender, receiver] = make_oneshot<int>();
        auto raced = asio::co_spawn(
            asio::make_strand(run_time.executor()),
            [&receiver = receiver]() -> Task<std::optional<int>> {
                // Real time is wanted here: at 50us the timer and the posted send finish close
                // together, and the winner varies between rounds.
                asio::steady_timer timer(co_await asio::this_coro::executor, 50us);
                auto received = receiver.receive();
                // as_tuple returns the wait's error code as a value, so a cancelled timer does not
                // throw.
                auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
                auto race = std::move(received) || std::move(timed_out);
                auto outcome = co_await std::move(race);
                if (outcome.index() == 0) {
                    co_return std::get<0>(outcome);
                }
                co_return std::nullopt;
            },
            asio::use_future);
        std::promise<bool> sent;
        // The send runs as a separate job on the pool, outside the strand, so it can overlap the
        // race. The job refers to sent, which is why its future is awaited before the round ends.
        asio::post(run_time.executor(),
                   [s = std::move(sender), i, &sent]() mutable { sent.set_value(s.send(i)); });
        const auto delivered = raced.get();
        // The receiver object is still alive, so the send succeeds even when the timer has won.
        // Waiting for it also has to come before try_receive, which would otherwise miss a value
        // sent late.
        EXPECT_TRUE(sent.get_future().get());
        const auto kept = receiver.try_receive();
        // The value may be in one place at most: handed out by the race or left in the channel.
        EXPECT_FALSE(delivered.has_value() && kept.has_value());
        if (delivered.has_value()) {
            EXPECT_EQ(*delivered, i);
            ++delivered_count;
        }
        if (kept.has_value()) {
            EXPECT_EQ(*kept, i);
            ++kept_count;
        }
    }
    // 300 * 9 / 10 is 270, so at least 271 values must be accounted for and at most 29 may be
    // lost.
    EXPECT_GT(delivered_count + kept_count, iterations * 9 / 10);
}

TEST(OneShot, ReceiveOutlivesTheReceiverObject) {
    RunTime run_time(2);
    auto [sender, receiver] = make_oneshot<int>();
    // On the heap, the receiver can be destroyed at a chosen moment while its coroutine is still
    // parked.
    auto pending = std::make_unique<OneShotReceiver<int>>(std::move(receiver));
    auto received = asio::co_spawn(run_time.executor(), pending->receive(), asio::use_future);
    std::this_thread::sleep_for(5ms);
    pending.reset();  // the receiving end is gone; the parked task still holds the channel
    // The send is refused although a receive is still parked: what counts is the receiver object,
    // not the waiting task. That task must end with nothing rather than hang.
    EXPECT_FALSE(sender.send(9));
    EXPECT_EQ(received.get(), std::nullopt);
}

}  // namespace
}  // namespace vyk::runtime
