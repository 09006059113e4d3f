/*
 * Checks that workers survive exceptions from the work they run, and that a coroutine resumes on
 * the worker it was started on. Failures reach a reporter function that appends their text to a
 * shared list under a mutex, and the test thread polls that list. The reporter is installed before
 * any failing work is queued and removed after the run time has stopped.
 */
#include "runtime/run_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/patience.hpp"

namespace vyk::runtime {
namespace {

// Guards reported, which workers append to while the test thread reads it.
std::mutex reported_mutex;
std::vector<std::string> reported;

void remember(std::string_view what) {
    std::lock_guard lock(reported_mutex);
    reported.emplace_back(what);
}

// Returns a copy made under the lock, so the caller can sort or inspect it without holding the
// mutex.
std::vector<std::string> reported_so_far() {
    std::lock_guard lock(reported_mutex);
    return reported;
}

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself, on the test thread, before spawn got a task.
Task<void> failing_task() {
    throw std::runtime_error("task gave up");
    co_return;
}

// One worker, so a failure that ended it would leave nobody to run the next job.
TEST(RunTime, AFailingJobIsReportedAndTheWorkerRunsOn) {
    set_failure_reporter(remember);
    RunTime run_time(1);

    asio::post(run_time.context(), [] { throw std::runtime_error("job gave up"); });
    run_time.spawn(failing_task());
    std::promise<void> ran;
    asio::post(run_time.context(), [&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(testing::kPatience), std::future_status::ready);
    // The third job having run does not prove that both reports are in, so the count is polled.
    EXPECT_TRUE(testing::eventually([] { return reported_so_far().size() >= 2; }));

    run_time.stop();
    set_failure_reporter(nullptr);
    auto texts = reported_so_far();
    // The test does not rely on which failure is reported first; sorting puts the job's text
    // before the task's.
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "job gave up");
    EXPECT_EQ(texts[1], "task gave up");
}

// A task stays on the worker it was started on, and the workers are distinct threads that know
// each other (the server spreads connections over them).
TEST(RunTime, ATaskStaysOnItsWorkerAndTheWorkersKnowEachOther) {
    RunTime run_time(3);
    ASSERT_EQ(run_time.size(), 3u);
    for (std::size_t i = 0; i < run_time.size(); ++i) {
        auto siblings = worker_contexts(run_time.context(i));
        ASSERT_EQ(siblings.size(), 3u);
        // Every context lists the whole set in index order, itself included.
        EXPECT_EQ(siblings[i], &run_time.context(i));
        EXPECT_TRUE(runs_on_one_thread(run_time.context(i)));
    }
    // A context that belongs to no RunTime is its own only sibling and makes no promise about its
    // threads.
    asio::io_context alone;
    EXPECT_EQ(worker_contexts(alone), std::vector<asio::io_context*>{&alone});
    EXPECT_FALSE(runs_on_one_thread(alone));

    std::promise<bool> stayed;
    asio::co_spawn(
        run_time.context(1),
        [&]() -> Task<void> {
            const auto first = std::this_thread::get_id();
            bool same = true;
            // Each timer wait suspends the coroutine, giving it 20 chances to resume elsewhere.
            // One change of thread turns same false for good.
            for (int i = 0; i < 20; ++i) {
                asio::steady_timer timer(co_await asio::this_coro::executor,
                                         std::chrono::microseconds(100));
                co_await timer.async_wait(asio::use_awaitable);
                same = same && std::this_thread::get_id() == first;
            }
            stayed.set_value(same);
        },
        asio::detached);
    auto result = stayed.get_future();
    ASSERT_EQ(result.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace vyk::runtime
