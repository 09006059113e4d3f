#pragma once
// Runs one coroutine to its end on a run time's worker threads and hands back its result, so
// a test's main thread can call the asynchronous operations directly.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/run_time.hpp"

namespace vyk::testing {

template <typename T>
T run_task(runtime::RunTime& run_time, runtime::Task<T> task) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
        return boost::asio::co_spawn(run_time.executor(), std::move(task), boost::asio::use_future)
            .get();
    } else {
        // use_future needs a default-constructible result; carry it in an optional.
        auto wrapped = [](runtime::Task<T> inner) -> runtime::Task<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return *boost::asio::co_spawn(run_time.executor(), wrapped(std::move(task)),
                                      boost::asio::use_future)
                    .get();
    }
}

// On the process-wide run time.
template <typename T>
T run_task(runtime::Task<T> task) {
    return run_task(runtime::shared_run_time(), std::move(task));
}

}  // namespace vyk::testing

// Visible unqualified from any test namespace.
using vyk::testing::run_task;
