#pragma once
// Serving a router on a bound TCP listener, over HTTP/1.1 and HTTP/2 (prior knowledge) on the
// same port. Accepted connections are spread over the run time's workers, each staying on its
// worker from accept to close.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string_view>

#include "http/server/router.hpp"
#include "http/server/server_limits.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"
#include "runtime/sleeper.hpp"

namespace vyk::http {

using Listener = boost::asio::ip::tcp::acceptor;

// Binds a TCP listener on "address:port" text such as "127.0.0.1:8443" (IPv4 or "[::1]:0").
Result<Listener> bind_listener(boost::asio::any_io_executor executor, std::string_view address);
Result<Listener> bind_listener(boost::asio::any_io_executor executor, const Endpoint& endpoint);

struct ServerShared;

// The connections a server holds at once: the limits' bound, lowered so that the process's
// descriptor limit keeps the limits' reserve for everything else.
std::size_t effective_connection_bound(const ServerLimits& limits);

class Server {
  public:
    // The sleeper times the pauses after accepting fails for want of descriptors.
    explicit Server(std::shared_ptr<const Router> router, ServerLimits limits = {},
                    std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Accepts connections until stop() (then returns once the open requests have been answered
    // and their connections closed) or until accepting fails (the error).
    runtime::Task<Result<void>> serve(Listener listener);

    // Stops accepting; connections finish the requests in progress and close. Safe from any
    // thread, also before serve() runs.
    void stop();

  private:
    std::shared_ptr<ServerShared> shared_;
};

// Serves until accepting fails.
runtime::Task<Result<void>> serve(Listener listener, std::shared_ptr<const Router> router,
                                  ServerLimits limits = {});

// Serves until `shutdown` completes, then stops gracefully (stop accepting, let open requests
// finish) and returns.
runtime::Task<Result<void>> serve_until(Listener listener, std::shared_ptr<const Router> router,
                                        runtime::Task<void> shutdown, ServerLimits limits = {});

}  // namespace vyk::http
