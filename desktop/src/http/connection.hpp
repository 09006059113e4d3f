#pragma once
// What every connection of a server shares, and how the server reaches a live connection.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/router.hpp"
#include "http/server.hpp"
#include "http/server_limits.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

class Connection {
  public:
    virtual ~Connection() = default;
    // Finish the requests in progress, take no new ones, then close. Safe from any thread.
    virtual void stop() = 0;
};

struct ServerShared {
    std::shared_ptr<const Router> router;
    ServerLimits limits;

    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
    std::uint64_t next_id = 0;
    std::atomic<bool> stopping{false};
    std::weak_ptr<Listener> listener;
    std::optional<boost::asio::any_io_executor> listener_strand;
};

// Runs one accepted connection to its end: detects HTTP/2's client preface on the first bytes,
// then serves the connection as HTTP/2 or HTTP/1.1. The socket's executor must be a strand.
runtime::Task<void> run_connection(boost::asio::ip::tcp::socket socket,
                                   std::shared_ptr<ServerShared> shared);

// The protocol halves, given the bytes already read.
runtime::Task<void> run_http1(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
                              Endpoint peer, std::shared_ptr<ServerShared> shared);
runtime::Task<void> run_http2(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
                              Endpoint peer, std::shared_ptr<ServerShared> shared);

// Registers a live connection so a stop reaches it; the returned guard unregisters it.
class ConnectionRegistration {
  public:
    ConnectionRegistration(std::shared_ptr<ServerShared> shared, std::weak_ptr<Connection> conn);
    ~ConnectionRegistration();
    ConnectionRegistration(const ConnectionRegistration&) = delete;
    ConnectionRegistration& operator=(const ConnectionRegistration&) = delete;

  private:
    std::shared_ptr<ServerShared> shared_;
    std::uint64_t id_;
};

// Runs the router for one request; an exception from a handler becomes a 500 answer.
runtime::Task<Response> answer_request(const ServerShared& shared, Request& request);

}  // namespace vyk::http
