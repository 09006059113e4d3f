#include "http/server/connection.hpp"

#include <malloc.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <string_view>

#include "logging/log.hpp"

namespace vyk::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr const char* kTarget = "vyk_app::http::server";
constexpr auto kAwaitableTuple = asio::as_tuple(asio::use_awaitable);

bool could_be_preface(const boost::beast::flat_buffer& buffer) {
    auto data = buffer.data();
    std::size_t n = std::min(data.size(), kClientPreface.size());
    return n == 0 || std::memcmp(data.data(), kClientPreface.data(), n) == 0;
}

// Reads what the socket holds now into the buffer; false when the peer is gone.
bool read_available(Socket& socket, boost::beast::flat_buffer& buffer) {
    boost::system::error_code error;
    std::size_t n = socket.read_some(buffer.prepare(4096), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        return true;
    }
    if (error || n == 0) {
        return false;
    }
    buffer.commit(n);
    return true;
}

// Reads until the first bytes either are the whole HTTP/2 preface or cannot become it; false
// when their time limit passed or the socket failed. A coroutine of its own, so that its timer
// and wait are gone from the frame that lives as long as the connection.
runtime::Task<bool> read_first_bytes(Socket& socket, boost::beast::flat_buffer& buffer,
                                     std::chrono::milliseconds limit) {
    Timer deadline(socket.get_executor());
    deadline.expires_after(limit);
    bool open = true;
    while (open && buffer.size() < kClientPreface.size() && could_be_preface(buffer)) {
        auto result = co_await (wait_readable(socket) ||
                                deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (result.index() == 1 || std::get<0>(result)) {
            open = false;
        } else {
            open = read_available(socket, buffer);
        }
    }
    co_return open;
}

// Ends the connection's entry in the server's bound when its socket is closed.
class SlotRelease {
  public:
    SlotRelease(std::shared_ptr<ServerShared> shared, std::shared_ptr<ConnectionSlot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    ~SlotRelease() {
        slot_->close_idle = nullptr;
        bool none_left = false;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->slots.erase(slot_->id);
            none_left = shared_->slots.empty();
        }
        note_connection_closed(none_left);
    }
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;

  private:
    std::shared_ptr<ServerShared> shared_;
    std::shared_ptr<ConnectionSlot> slot_;
};

}  // namespace

ConnectionRegistration::ConnectionRegistration(std::shared_ptr<ServerShared> shared,
                                               std::weak_ptr<Connection> conn)
    : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    id_ = shared_->next_id++;
    shared_->connections.emplace(id_, std::move(conn));
}

ConnectionRegistration::~ConnectionRegistration() {
    std::lock_guard lock(shared_->mutex);
    shared_->connections.erase(id_);
}

runtime::Task<Response> answer_request(const ServerShared& shared, Request& request) {
    try {
        co_return co_await shared.router->handle(request);
    } catch (const std::exception& error) {
        log::error(kTarget, "Request handler failed: {}", error.what());
    } catch (...) {
        log::error(kTarget, "Request handler failed");
    }
    co_return Response::empty(500);
}

runtime::Task<boost::system::error_code> wait_readable(Socket& socket) {
    auto [error] = co_await socket.async_wait(Socket::wait_read, kAwaitableTuple);
    co_return error;
}

void note_connection_closed(bool none_left) {
    // After a burst of closes the freed connection memory sits in the workers' malloc arenas;
    // trimming hands it back. Rarely enough that steady traffic does not pay for it; once the
    // load is gone (no connection left) a smaller burst is handed back too, so the memory of
    // a load that ended between two large bursts does not stay.
    static std::atomic<unsigned> closed{0};
    constexpr unsigned burst = 512;
    constexpr unsigned burst_when_none_left = 64;
    const unsigned count = closed.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count >= burst || (none_left && count >= burst_when_none_left)) {
        closed.store(0, std::memory_order_relaxed);
        ::malloc_trim(0);
    }
}

runtime::Task<void> run_connection(Socket socket, std::shared_ptr<ServerShared> shared,
                                   std::shared_ptr<ConnectionSlot> slot) {
    SlotRelease release(shared, slot);
    boost::system::error_code ec;
    Endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
        co_return;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);  // reads follow readiness; writes go out directly
    slot->close_idle = [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
        return true;
    };

    boost::beast::flat_buffer buffer;
    bool open = co_await read_first_bytes(socket, buffer, shared->limits.head_timeout);
    slot->close_idle = nullptr;
    if (!open) {
        co_return;
    }
    slot->idle = false;  // a request's first bytes are in hand
    if (could_be_preface(buffer)) {
        co_await run_http2(std::move(socket), std::move(buffer), peer, std::move(shared),
                           std::move(slot));
    } else {
        co_await run_http1(std::move(socket), std::move(buffer), peer, std::move(shared),
                           std::move(slot));
    }
}

}  // namespace vyk::http
