/*
 * Exercises the reader-writer lock and its guards from coroutines on worker threads and from the
 * test's own thread. The tests spawn tasks whose results come back as futures, and poll waiting()
 * or an atomic counter before the next step, so that the order in the queue is known and not left
 * to timing. try_read and try_write serve as probes that never wait. Tasks capture the test's
 * locals by reference, so a test has to collect its futures before it returns.
 */
#include "runtime/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"
#include "support/run_task.hpp"

namespace vyk::runtime {
namespace {

using namespace std::chrono_literals;

// Yields the thread for a moment without holding anything but what the caller holds.
Task<void> pause(std::chrono::microseconds duration) {
    // The timer runs on the caller's executor and frees the worker while it waits. A sleeping
    // thread would not do: 16 readers on 4 workers could then never all hold the lock.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

using testing::eventually;

TEST(AsyncRwLock, ManyReadersHoldTheLockTogether) {
    RunTime run_time(4);
    Locked<int> value(7);
    constexpr int readers = 16;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::vector<std::future<int>> done;
    for (int i = 0; i < readers; ++i) {
        done.push_back(asio::co_spawn(
            run_time.executor(),
            [&]() -> Task<int> {
                auto guard = co_await value.read();
                ++holding;
                while (!release) {
                    co_await pause(200us);
                }
                co_return *guard;
            },
            asio::use_future));
    }
    // A failure here must not end the test, because the readers loop until release is set below.
    EXPECT_TRUE(eventually([&] { return holding == readers; }));
    // A guard won by this probe would be released again at the end of the statement, so probing
    // does not leave the lock held.
    EXPECT_FALSE(value.try_write().owns_lock());
    release = true;
    for (auto& f : done) {
        EXPECT_EQ(f.get(), 7);
    }
    // Each reader's guard is destroyed before its future becomes ready, so the lock is free by
    // now.
    EXPECT_TRUE(value.try_write().owns_lock());
}

TEST(AsyncRwLock, WritersAreExclusiveAndNoWakeUpIsLost) {
    RunTime run_time(6);
    Locked<long> counter(0);
    std::atomic<int> writers_inside{0};
    std::atomic<int> readers_inside{0};
    std::atomic<int> violations{0};
    constexpr int tasks = 24;
    constexpr int rounds = 300;
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t) {
        done.push_back(asio::co_spawn(
            run_time.executor(),
            [&, t]() -> Task<void> {
                for (int r = 0; r < rounds; ++r) {
                    // One turn in three reads. Adding t shifts the pattern from task to task, so
                    // readers and writers meet in the same round.
                    if ((r + t) % 3 == 0) {
                        auto guard = co_await counter.read();
                        ++readers_inside;
                        if (writers_inside != 0) {
                            ++violations;
                        }
                        // Lowered while the guard is still held, as the guard goes only at the end
                        // of the block. Counting down after the release would report violations
                        // that are none.
                        --readers_inside;
                    } else {
                        auto guard = co_await counter.write();
                        // fetch_add returns the value before the addition, so anything but 0 means
                        // another writer is inside.
                        if (writers_inside.fetch_add(1) != 0 || readers_inside != 0) {
                            ++violations;
                        }
                        // The value is read before the possible pause and written back after it,
                        // so a second writer let in between would lose an increment and spoil the
                        // total.
                        const long seen = *guard;
                        if (r % 50 == 0) {
                            co_await pause(50us);  // held across a suspension
                        }
                        *guard = seen + 1;
                        --writers_inside;
                    }
                }
            },
            asio::use_future));
    }
    for (auto& f : done) {
        // The bounded wait turns a lost wake-up into a failure where get() alone would hang.
        ASSERT_EQ(f.wait_for(testing::kPatience), std::future_status::ready)
            << "a waiter was never woken";
        f.get();
    }
    EXPECT_EQ(violations, 0);
    // The 300 rounds hold 100 reads and 200 writes for each task, whatever its offset, so 24 tasks
    // give 4,800.
    long expected = 0;
    for (int t = 0; t < tasks; ++t) {
        for (int r = 0; r < rounds; ++r) {
            expected += (r + t) % 3 == 0 ? 0 : 1;
        }
    }
    EXPECT_EQ(*counter.try_read(), expected);
}

TEST(AsyncRwLock, WaitingWriterGoesBeforeLaterReaders) {
    RunTime run_time(4);
    Locked<std::string> value("start");
    // Writer and reader may run on different workers, so the vector needs a lock of its own.
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };

    // Held by the test's thread, this read lock forces the writer to queue.
    auto first_reader = value.try_read();
    ASSERT_TRUE(first_reader.owns_lock());

    auto writer = asio::co_spawn(
        run_time.executor(),
        [&]() -> Task<void> {
            auto guard = co_await value.write();
            // Noted while the guard is held, so the recorded order is the order in which the lock
            // was granted.
            note("writer");
            *guard = "written";
        },
        asio::use_future);
    // The writer must be in the queue before the reader arrives, or the reader could get in first.
    ASSERT_TRUE(eventually([&] { return value.waiting() == 1; }));

    // A reader arriving now queues behind the writer instead of joining the held read lock.
    EXPECT_FALSE(value.try_read().owns_lock());
    auto late_reader = asio::co_spawn(
        run_time.executor(),
        [&]() -> Task<std::string> {
            auto guard = co_await value.read();
            note("reader");
            co_return *guard;
        },
        asio::use_future);
    ASSERT_TRUE(eventually([&] { return value.waiting() == 2; }));

    // With both queued, this release admits the writer, and the reader follows only when the
    // writer is done. It therefore sees "written" and not "start".
    first_reader.unlock();
    writer.get();
    EXPECT_EQ(late_reader.get(), "written");
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(AsyncRwLock, ReadersQueuedTogetherAreAdmittedTogether) {
    RunTime run_time(4);
    Locked<int> value(1);
    // Keeps the lock busy until all five readers are queued.
    auto writer = value.try_write();
    ASSERT_TRUE(writer.owns_lock());
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::vector<std::future<void>> readers;
    for (int i = 0; i < 5; ++i) {
        readers.push_back(asio::co_spawn(
            run_time.executor(),
            [&]() -> Task<void> {
                auto guard = co_await value.read();
                ++holding;
                while (!release) {
                    co_await pause(200us);
                }
            },
            asio::use_future));
    }
    ASSERT_TRUE(eventually([&] { return value.waiting() == 5; }));
    writer.unlock();
    // No reader lets go before release is set, so the count reaches 5 only if they hold the lock
    // at the same time.
    EXPECT_TRUE(eventually([&] { return holding == 5; }));
    release = true;
    for (auto& f : readers) {
        f.get();
    }
}

TEST(AsyncRwLock, GuardsMayBeMovedAndReleasedOnOtherThreads) {
    RunTime run_time(4);
    Locked<std::vector<int>> value;

    // Acquired on a worker, handed to this thread, then released on a thread of its own.
    WriteGuard<std::vector<int>> guard = run_task(run_time, value.write());
    guard->push_back(1);
    auto waiter = asio::co_spawn(
        run_time.executor(),
        [&]() -> Task<std::size_t> {
            auto inner = co_await value.write();
            inner->push_back(2);
            co_return inner->size();
        },
        asio::use_future);
    ASSERT_TRUE(eventually([&] { return value.waiting() == 1; }));
    // The guard is moved into the closure, which must be mutable because unlock changes it. The
    // lock may therefore not depend on the thread that took it.
    std::thread releaser([moved = std::move(guard)]() mutable { moved.unlock(); });
    releaser.join();
    EXPECT_EQ(waiter.get(), 2u);

    // Move assignment releases what the target held.
    ReadGuard<std::vector<int>> first = value.try_read();
    ReadGuard<std::vector<int>> second = value.try_read();
    ASSERT_TRUE(first.owns_lock());
    ASSERT_TRUE(second.owns_lock());
    // The first guard gives up its own share and takes over the second's, leaving a single share.
    // It still keeps writers out, and one unlock is then enough; a leaked share would make the
    // last probe fail.
    first = std::move(second);
    EXPECT_FALSE(second.owns_lock());
    EXPECT_EQ(first->size(), 2u);
    EXPECT_FALSE(value.try_write().owns_lock());
    first.unlock();
    EXPECT_TRUE(value.try_write().owns_lock());
}

// A free lock is taken without suspending: a job queued on the same worker before the lock is
// taken has not run yet when the task holds it. Each form of taking the lock is tried.
TEST(AsyncRwLock, AFreeLockIsTakenAtOnceOnTheCallersThread) {
    // With a single worker, the posted job can run only if the task gives up the thread.
    RunTime run_time(1);
    Locked<int> value(1);
    AsyncRwLock lock;
    // Takes a function that makes the task, not a task, so that the locking starts inside the
    // coroutine, after the job has been posted.
    const auto taken_without_a_hop = [&](auto take) {
        return run_task(run_time, [&]() -> Task<bool> {
            // The posted job may run after this frame is gone: it keeps its flag alive.
            auto other_job_ran = std::make_shared<bool>(false);
            const auto before = std::this_thread::get_id();
            // Awaited in a statement of its own: coroutine rule 1 (runtime/coroutine_rules.hpp).
            const auto executor = co_await asio::this_coro::executor;
            asio::post(executor, [other_job_ran] { *other_job_ran = true; });
            co_await take();
            // Both must hold: the job has not run, so there was no suspension, and the task is
            // still on the thread it started on.
            co_return !*other_job_ran && std::this_thread::get_id() == before;
        }());
    };
    EXPECT_TRUE(taken_without_a_hop([&]() -> Task<void> { auto guard = co_await value.read(); }));
    EXPECT_TRUE(taken_without_a_hop([&]() -> Task<void> { auto guard = co_await value.write(); }));
    // The bare lock has no guard, so each of these forms must release it by hand; otherwise the
    // next one would wait forever.
    EXPECT_TRUE(taken_without_a_hop([&]() -> Task<void> {
        co_await lock.lock_shared();
        lock.unlock_shared();
    }));
    EXPECT_TRUE(taken_without_a_hop([&]() -> Task<void> {
        co_await lock.lock();
        lock.unlock();
    }));
    EXPECT_TRUE(taken_without_a_hop([&]() -> Task<void> {
        co_await lock.async_lock(true, asio::use_awaitable);
        lock.unlock();
    }));
}

}  // namespace
}  // namespace vyk::runtime
