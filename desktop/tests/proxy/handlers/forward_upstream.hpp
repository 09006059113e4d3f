#pragma once
// A scripted Korva server for the forwarding and chat tests, built on the project's HTTP
// library: it records every request and answers with the scripted status, headers and body,
// after a delay when one is set. Also a raw server that breaks its answer off mid-body, and one
// that closes kept-alive connections under requests.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server/router.hpp"
#include "support/loopback_server.hpp"
#include "support/test_certs.hpp"
#include "support/tls_test_server.hpp"

namespace vyk::proxy::forward_testing {

struct UpstreamAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    std::string body = "{}";
    std::chrono::milliseconds delay{0};
};

struct UpstreamRequest {
    std::string method;
    std::string target;
    http::Headers headers;
    std::string body;
};

class Upstream {
  public:
    Upstream() : shared_(std::make_shared<Shared>()), server_(make_router(shared_)) {}

    void answer(UpstreamAnswer answer) {
        std::lock_guard lock(shared_->mutex);
        shared_->answer = std::move(answer);
    }
    std::vector<UpstreamRequest> received() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->received;
    }
    std::string base_url() const { return server_.url(""); }

  private:
    struct Shared {
        std::mutex mutex;
        UpstreamAnswer answer;
        std::vector<UpstreamRequest> received;
    };

    static runtime::Task<http::Response> respond(std::shared_ptr<Shared> shared,
                                                 http::Request& request) {
        auto body = co_await request.read_body();
        UpstreamAnswer answer;
        {
            std::lock_guard lock(shared->mutex);
            shared->received.push_back({request.method(), request.target(), request.headers(),
                                        body.ok() ? std::string(*body) : std::string()});
            answer = shared->answer;
        }
        if (answer.delay.count() > 0) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                            answer.delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        http::Response response{answer.status, {}, answer.body};
        for (const auto& [name, value] : answer.headers) {
            response.headers.add(name, value);
        }
        co_return response;
    }

    static std::shared_ptr<const http::Router> make_router(std::shared_ptr<Shared> shared) {
        auto router = std::make_shared<http::Router>();
        auto handler = [shared](http::Request& request) { return respond(shared, request); };
        router->route("/*rest", {"GET", "POST", "PUT", "DELETE", "PATCH"}, handler);
        return router;
    }

    std::shared_ptr<Shared> shared_;
    testing::LoopbackServer server_;
};

// Accepts one connection, sends the head and part of a body it promised in full, and closes.
class BrokenUpstream {
  public:
    BrokenUpstream() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            boost::system::error_code error;
            auto socket = acceptor_.accept(error);
            if (error) {
                return;
            }
            char buffer[4096];
            socket.read_some(boost::asio::buffer(buffer), error);
            const std::string bytes =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                "100\r\n\r\n{\"partial\":";
            boost::asio::write(socket, boost::asio::buffer(bytes), error);
            socket.close();
        });
    }
    ~BrokenUpstream() {
        acceptor_.close();
        thread_.join();
    }
    std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// A Korva server over TLS that answers the first request of each connection with this JSON and
// closes the connection under every later one, before any answer.
inline std::unique_ptr<http::testing::TestServer> closing_upstream(std::string json) {
    namespace scripted = http::testing;
    return std::make_unique<scripted::TestServer>(
        scripted::closes_under_later_requests([json](scripted::Exchange& exchange) {
            exchange.write(
                scripted::answer(200, "OK", json, {{"Content-Type", "application/json"}}));
        }),
        scripted::test_certificates().server);
}

}  // namespace vyk::proxy::forward_testing
