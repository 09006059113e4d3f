#include "http/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <string_view>

#include "logging/log.hpp"

namespace vyk::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view client_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr const char* log_target = "vyk_app::http::server";

bool could_be_preface(const boost::beast::flat_buffer& buffer) {
    auto data = buffer.data();
    std::size_t n = std::min(data.size(), client_preface.size());
    return n == 0 || std::memcmp(data.data(), client_preface.data(), n) == 0;
}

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
        log::error(log_target, "Request handler failed: {}", error.what());
    } catch (...) {
        log::error(log_target, "Request handler failed");
    }
    co_return Response::empty(500);
}

runtime::Task<void> run_connection(asio::ip::tcp::socket socket,
                                   std::shared_ptr<ServerShared> shared) {
    boost::system::error_code ec;
    Endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
        co_return;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    // Read until the first bytes either are the whole HTTP/2 preface or cannot become it.
    boost::beast::flat_buffer buffer;
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(shared->limits.head_timeout);
    while (buffer.size() < client_preface.size() && could_be_preface(buffer)) {
        auto result = co_await (
            socket.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable)) ||
            deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (result.index() == 1) {
            co_return;  // time limit for the first bytes
        }
        auto [read_error, n] = std::get<0>(result);
        if (read_error) {
            co_return;
        }
        buffer.commit(n);
    }
    if (could_be_preface(buffer)) {
        co_await run_http2(std::move(socket), std::move(buffer), peer, std::move(shared));
    } else {
        co_await run_http1(std::move(socket), std::move(buffer), peer, std::move(shared));
    }
}

}  // namespace vyk::http
