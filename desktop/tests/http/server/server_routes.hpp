/*
 * Gives each handler a short answer that shows what the server made of the request, so a test can
 * judge the server from the reply alone. Requests are matched by the router that build() returns;
 * most handlers keep no state, while /latch and /slow count their arrivals in members of the
 * struct. The struct therefore has to outlive every server that uses its router.
 */
#pragma once
// The router the library's server tests serve: one route per behaviour under test.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "http/server/router.hpp"
#include "support/patience.hpp"

namespace vyk::testing {

// Waits on the coroutine's own executor, so a waiting handler is suspended and its thread stays
// free for other streams.
inline runtime::Task<void> sleep_for(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

struct ServerTestRoutes {
    // Atomic because handlers may run on server threads while other threads read the counts.
    // Nothing resets them: once three /latch requests have arrived, later ones answer at once.
    std::atomic<int> latch_arrivals{0};
    std::atomic<int> slow_arrivals{0};

    // Each call returns a new router, but all of them share this object's counters.
    std::shared_ptr<http::Router> build() {
        auto router = std::make_shared<http::Router>();
        router->route("/hello", {"GET"}, [](http::Request&) -> runtime::Task<http::Response> {
            co_return http::Response::text(200, "hello");
        });
        router->route("/items/*rest", {"GET", "POST"},
                      [](http::Request& request) -> runtime::Task<http::Response> {
                          co_return http::Response::text(
                              200, "rest=" + std::string(request.param("rest").value_or("-")));
                      });
        router->route("/echo", {"POST"},
                      [](http::Request& request) -> runtime::Task<http::Response> {
                          // A body of 100,000 bytes still fits; one byte more gives 413, and a
                          // read that fails for another reason gives 400.
                          auto body = co_await request.read_body(100'000);
                          if (!body) {
                              co_return http::Response::text(body.error().too_large() ? 413 : 400,
                                                             body.error().message);
                          }
                          co_return http::Response::text(200, std::string(*body));
                      });
        // Answers without touching the body, which leaves the unread bytes for the server to deal
        // with.
        router->route("/unread", {"POST"}, [](http::Request&) -> runtime::Task<http::Response> {
            co_return http::Response::text(200, "ignored");
        });
        router->route("/info", {"GET"},
                      [](http::Request& request) -> runtime::Task<http::Response> {
                          std::string text =
                              "method=" + request.method() + "\ntarget=" + request.target() +
                              "\npath=" + std::string(request.path()) +
                              "\nquery=" + std::string(request.query().value_or("<none>")) +
                              "\nhost=" + std::string(request.header("HOST").value_or("<none>")) +
                              "\nclient=" + request.client_address().address().to_string() +
                              "\nx-twice=" + std::string(request.header("x-twice").value_or(""));
                          co_return http::Response::text(200, text);
                      });
        router->route("/latch", {"GET"}, [this](http::Request&) -> runtime::Task<http::Response> {
            ++latch_arrivals;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            // Served one at a time, the first request would see a count of 1 until the deadline
            // and answer 500.
            while (latch_arrivals < 3 && std::chrono::steady_clock::now() < deadline) {
                co_await sleep_for(std::chrono::milliseconds(5));
            }
            co_return http::Response::text(latch_arrivals >= 3 ? 200 : 500, "latch");
        });
        router->route("/slow", {"GET"}, [this](http::Request&) -> runtime::Task<http::Response> {
            ++slow_arrivals;
            co_await sleep_for(std::chrono::milliseconds(300));
            co_return http::Response::text(200, "slow");
        });
        return router;
    }
};

}  // namespace vyk::testing
