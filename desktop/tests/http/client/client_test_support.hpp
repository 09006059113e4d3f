#pragma once
// Runs client coroutines on a small run time of the test's own and waits for their result.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include "http/client/client.hpp"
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
