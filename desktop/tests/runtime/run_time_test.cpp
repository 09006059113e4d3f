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

namespace vyk::runtime {
namespace {

std::mutex reported_mutex;
std::vector<std::string> reported;

void remember(std::string_view what) {
    std::lock_guard lock(reported_mutex);
    reported.emplace_back(what);
}

std::vector<std::string> reported_so_far() {
    std::lock_guard lock(reported_mutex);
    return reported;
}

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
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reported_so_far().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    run_time.stop();
    set_failure_reporter(nullptr);
    auto texts = reported_so_far();
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "job gave up");
    EXPECT_EQ(texts[1], "task gave up");
}

}  // namespace
}  // namespace vyk::runtime
