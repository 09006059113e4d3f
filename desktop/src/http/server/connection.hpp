#pragma once
// What every connection of a server shares, and how the server reaches a live connection.
//
// A connection lives on the one worker whose context its socket belongs to, from accept to
// close: its socket, timers and request tasks share that thread, so none of them needs a strand.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/server/router.hpp"
#include "http/server/server.hpp"
#include "http/server/server_limits.hpp"
#include "runtime/run_time.hpp"
#include "runtime/sleeper.hpp"

namespace vyk::http {

// The socket and timer types of a connection: bound to a worker's context, not type-erased.
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                boost::asio::wait_traits<std::chrono::steady_clock>,
                                                boost::asio::io_context::executor_type>;

class Connection {
  public:
    virtual ~Connection() = default;
    // Finish the requests in progress, take no new ones, then close. Safe from any thread.
    virtual void stop() = 0;
};

// One accepted socket as the server's connection bound sees it, from accept to close.
struct ConnectionSlot {
    ConnectionSlot(std::uint64_t slot_id, boost::asio::any_io_executor home_executor)
        : id(slot_id), home(std::move(home_executor)) {}
    const std::uint64_t id;
    // Where the connection runs; close_idle is set and called there only.
    const boost::asio::any_io_executor home;
    // No request in progress: the connection may be closed to make room for a new one.
    std::atomic<bool> idle{true};
    std::atomic<bool> evicting{false};
    // Closes the connection if it is idle at the time of the call; whether it did.
    std::function<bool()> close_idle;
};

struct ServerShared {
    std::shared_ptr<const Router> router;
    ServerLimits limits;
    // Times the pauses of accepting and how long a closing connection lingers.
    std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper();

    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
    std::uint64_t next_id = 0;
    // Every accepted socket until it is closed, oldest first.
    std::map<std::uint64_t, std::shared_ptr<ConnectionSlot>> slots;
    std::uint64_t next_slot = 0;
    std::atomic<bool> stopping{false};
    std::weak_ptr<Listener> listener;
    std::optional<boost::asio::any_io_executor> listener_strand;
};

// Runs one accepted connection to its end on the slot's home executor: detects HTTP/2's client
// preface on the first bytes, then serves the connection as HTTP/2 or HTTP/1.1.
runtime::Task<void> run_connection(Socket socket, std::shared_ptr<ServerShared> shared,
                                   std::shared_ptr<ConnectionSlot> slot);

// The protocol halves, given the bytes already read.
runtime::Task<void> run_http1(Socket socket, boost::beast::flat_buffer buffer, Endpoint peer,
                              std::shared_ptr<ServerShared> shared,
                              std::shared_ptr<ConnectionSlot> slot);
runtime::Task<void> run_http2(Socket socket, boost::beast::flat_buffer buffer, Endpoint peer,
                              std::shared_ptr<ServerShared> shared,
                              std::shared_ptr<ConnectionSlot> slot);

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

// Waits until the socket has bytes to read (or fails), without reading: an idle connection
// holds no read buffer, and the read that follows finds its bytes at once.
runtime::Task<boost::system::error_code> wait_readable(Socket& socket);

// Returns freed memory to the system once a burst of connections has closed, and when the last
// open connection closes after a smaller burst.
void note_connection_closed(bool none_left);

}  // namespace vyk::http
