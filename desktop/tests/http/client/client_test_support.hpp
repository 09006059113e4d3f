#pragma once
// Runs client coroutines on a small run time of the test's own and waits for their result.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "http/client/client.hpp"
#include "http/client/client_multi.hpp"
#include "http/client/client_service.hpp"
#include "runtime/run_time.hpp"
#include "support/patience.hpp"
#include "support/test_certs.hpp"
#include "support/tls_test_server.hpp"

namespace vyk::http::testing {

using vyk::testing::kPatience;

inline runtime::RunTime& test_run_time() {
    static runtime::RunTime* run_time = new runtime::RunTime(4);
    return *run_time;
}

// The task's result; a task that never ends fails its test loudly instead of hanging it.
template <typename T>
T run(runtime::Task<T> task, std::chrono::seconds limit = kPatience) {
    auto future = boost::asio::co_spawn(
        test_run_time().context(),
        [task = std::move(task)]() mutable -> runtime::Task<std::optional<T>> {
            co_return std::optional<T>(co_await std::move(task));
        },
        boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("the task did not finish in time");
    }
    return std::move(*future.get());
}

// One io_context on one thread, as a worker thread of the run time has it: every request run
// here shares one multi handle, its easy handles and its connections.
class Loop {
  public:
    Loop() : thread_([this] { io_.run(); }) {}
    // The loop's multi handle closes before the loop is left to run out of work: curl may still
    // watch a connection it keeps (one over HTTP/2 it reads, say), which would hold it open.
    ~Loop() {
        boost::asio::post(io_, [this] {
            if (auto multi = client_detail::multi_for(io_.get_executor())) {
                multi.value()->close();
            }
        });
        guard_.reset();
        thread_.join();
    }

    // Starts the task on the loop; the future holds its result.
    template <typename T>
    std::future<std::optional<T>> start(runtime::Task<T> task) {
        return boost::asio::co_spawn(
            io_,
            [task = std::move(task)]() mutable -> runtime::Task<std::optional<T>> {
                co_return std::optional<T>(co_await std::move(task));
            },
            boost::asio::use_future);
    }

    template <typename T>
    static T result_of(std::future<std::optional<T>>& future) {
        if (future.wait_for(kPatience) != std::future_status::ready) {
            throw std::runtime_error("the task did not finish in time");
        }
        return std::move(*future.get());
    }

    template <typename T>
    T run(runtime::Task<T> task) {
        auto future = start(std::move(task));
        return result_of(future);
    }

    client_detail::MultiStats stats() {
        return run([]() -> runtime::Task<client_detail::MultiStats> {
            auto multi = client_detail::multi_for(co_await boost::asio::this_coro::executor);
            co_return multi.value()->stats();
        }());
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
        io_.get_executor()};
    std::thread thread_;
};

inline std::shared_ptr<Client> make_client(ClientSettings settings = {}) {
    test_certificates();  // sets SSL_CERT_FILE before the client reads it
    auto client = Client::create(std::move(settings));
    if (!client) {
        throw std::runtime_error(client.error());
    }
    return client.value();
}

inline ClientRequest get(std::string url) {
    ClientRequest request;
    request.url = std::move(url);
    return request;
}

}  // namespace vyk::http::testing
