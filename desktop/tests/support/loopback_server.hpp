#pragma once
// Serves a router on 127.0.0.1 at a port the system picks, on a run time of its own, for
// tests that talk to it with real clients.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/server/server.hpp"
#include "runtime/run_time.hpp"

namespace vyk::testing {

class LoopbackServer {
  public:
    // `workers` loops serve the accepted connections in turn.
    explicit LoopbackServer(std::shared_ptr<const http::Router> router,
                            http::ServerLimits limits = {},
                            std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper(),
                            unsigned workers = 2)
        : run_time_(workers),
          server_(std::make_shared<http::Server>(std::move(router), limits, std::move(sleeper))) {
        auto listener = http::bind_listener(run_time_.executor(), "127.0.0.1:0");
        if (!listener) {
            throw std::runtime_error(listener.error());
        }
        port_ = listener->local_endpoint().port();
        done_ = boost::asio::co_spawn(run_time_.executor(), server_->serve(std::move(*listener)),
                                      boost::asio::use_future);
    }
    ~LoopbackServer() { (void)stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    runtime::RunTime& run_time() { return run_time_; }

    // Stops gracefully and waits until serving has returned.
    Result<void> stop() {
        if (!done_.valid()) {
            return stopped_;
        }
        server_->stop();
        stopped_ = done_.get();
        return stopped_;
    }
    // Asks the server to stop without waiting.
    void request_stop() { server_->stop(); }
    // Waits for serving to return.
    Result<void> wait() { return stop(); }

  private:
    runtime::RunTime run_time_;
    std::shared_ptr<http::Server> server_;
    unsigned short port_ = 0;
    std::future<Result<void>> done_;
    Result<void> stopped_;
};

}  // namespace vyk::testing
