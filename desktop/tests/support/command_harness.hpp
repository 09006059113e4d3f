#pragma once
// Calls commands the way the framework does (dispatch_command with an answering callback)
// and waits for the one answer. State and clock are real; time moves only when a test says so.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/command_table.hpp"
#include "proxy/state.hpp"
#include "runtime/clock.hpp"
#include "runtime/command.hpp"
#include "runtime/managed_state.hpp"
#include "runtime/run_time.hpp"
#include "support/patience.hpp"

namespace vyk::test_support {

using Answer = Result<std::string>;

class CommandHarness {
  public:
    CommandHarness()
        : clock_(std::make_shared<runtime::ManualClock>()),
          state_(std::make_shared<proxy::ProxyState>(clock_)),
          run_time_(2) {
        managed_.manage(state_);
    }

    runtime::ManualClock& clock() { return *clock_; }
    proxy::ProxyState& state() { return *state_; }
    runtime::RunTime& run_time() { return run_time_; }
    const runtime::ManagedState& managed() const { return managed_; }

    // Dispatches and returns a future of the answer (for calls that are meant to pend).
    std::future<Answer> start(std::string name, std::string args = "{}") {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        auto answers = std::make_shared<int>(0);
        runtime::CommandCall call{std::move(name), std::move(args),
                                  [promise, answers](Answer answer) {
                                      // A second answer would be a fault of the dispatcher.
                                      EXPECT_EQ(++*answers, 1);
                                      if (*answers == 1) {
                                          promise->set_value(std::move(answer));
                                      }
                                  }};
        handled_ = commands::dispatch_command(run_time_, managed_, std::move(call));
        return future;
    }

    // Dispatches and waits for the answer.
    Answer call(std::string name, std::string args = "{}") {
        auto future = start(std::move(name), std::move(args));
        EXPECT_TRUE(handled_);
        return wait(future);
    }

    static Answer wait(std::future<Answer>& future) {
        if (future.wait_for(testing::kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the command did not answer";
            return fail("<no answer>");
        }
        return future.get();
    }

    bool handled() const { return handled_; }

    // Runs one state operation on the run time and waits for its value.
    template <typename T>
    T run(runtime::Task<T> task) {
        std::promise<std::optional<T>> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(
            run_time_.context(),
            [&promise, task = std::move(task)]() mutable -> runtime::Task<void> {
                promise.set_value(co_await std::move(task));
            },
            boost::asio::detached);
        return std::move(*future.get());
    }

    void run(runtime::Task<void> task) {
        std::promise<void> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(
            run_time_.context(),
            [&promise, task = std::move(task)]() mutable -> runtime::Task<void> {
                co_await std::move(task);
                promise.set_value();
            },
            boost::asio::detached);
        future.get();
    }

  private:
    std::shared_ptr<runtime::ManualClock> clock_;
    std::shared_ptr<proxy::ProxyState> state_;
    runtime::ManagedState managed_;
    bool handled_ = false;
    // Last, so its workers stop before the state they work on goes away.
    runtime::RunTime run_time_;
};

// The answer's value, or the error text marked as such, for compact expectations.
inline std::string shown(const Answer& answer) {
    return answer.ok() ? answer.value() : "error: " + answer.error();
}

inline std::string error(std::string text) {
    return "error: " + text;
}

}  // namespace vyk::test_support
