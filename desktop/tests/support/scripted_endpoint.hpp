#pragma once
// A scripted upstream for the sign-in and download tests: a server built on the project's
// HTTP library on 127.0.0.1, which records every request and answers with what the test set,
// byte for byte, or never answers until the endpoint goes away.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "http/server/router.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/run_time.hpp"
#include "support/loopback_server.hpp"

namespace vyk::test_support {

// Runs a task to its end on the process-wide run time and returns its value (also for values
// that have no default, such as Result<T>).
template <typename T>
T finish(runtime::Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(
        runtime::shared_run_time().executor(),
        [&promise, task = std::move(task)]() mutable -> runtime::Task<void> {
            promise.set_value(co_await std::move(task));
        },
        boost::asio::detached);
    return future.get();
}

struct Scripted {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Keeps the request open without an answer until the endpoint is destroyed.
    bool stall = false;
};

struct Received {
    std::string method;
    std::string target;
    http::Headers headers;
    std::string body;
};

class ScriptedEndpoint {
  public:
    ScriptedEndpoint() : shared_(std::make_shared<Shared>()), server_(make_router(shared_)) {}
    ~ScriptedEndpoint() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stalls.clear();  // closing the channels ends the stalled requests
            shared_->released = true;
        }
        (void)server_.stop();
    }

    void answer(Scripted scripted) {
        std::lock_guard lock(shared_->mutex);
        shared_->scripted = std::move(scripted);
    }

    std::vector<Received> received() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->received;
    }

    std::string url(std::string_view path) const { return server_.url(path); }

  private:
    struct Shared {
        std::mutex mutex;
        Scripted scripted;
        std::vector<Received> received;
        std::vector<runtime::OneShotSender<void>> stalls;
        bool released = false;
    };

    static runtime::Task<http::Response> respond(std::shared_ptr<Shared> shared,
                                                 http::Request& request) {
        auto body = co_await request.read_body();
        Scripted scripted;
        std::optional<runtime::OneShotReceiver<void>> stall;
        {
            std::lock_guard lock(shared->mutex);
            shared->received.push_back(Received{request.method(), request.target(),
                                                request.headers(),
                                                body.ok() ? std::string(*body) : std::string()});
            scripted = shared->scripted;
            if (scripted.stall && !shared->released) {
                auto [sender, receiver] = runtime::make_oneshot<void>();
                shared->stalls.push_back(std::move(sender));
                stall.emplace(std::move(receiver));
            }
        }
        if (stall) {
            co_await stall->receive();
        }
        http::Response response{scripted.status, {}, scripted.body};
        for (const auto& [name, value] : scripted.headers) {
            response.headers.add(name, value);
        }
        co_return response;
    }

    static std::shared_ptr<const http::Router> make_router(std::shared_ptr<Shared> shared) {
        auto router = std::make_shared<http::Router>();
        auto handler = [shared](http::Request& request) { return respond(shared, request); };
        router->route("/", {"GET", "POST"}, handler);
        router->route("/*rest", {"GET", "POST"}, handler);
        return router;
    }

    std::shared_ptr<Shared> shared_;
    testing::LoopbackServer server_;
};

}  // namespace vyk::test_support
