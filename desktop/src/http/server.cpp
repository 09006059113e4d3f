#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <string>
#include <vector>

#include "http/connection.hpp"
#include "logging/log.hpp"

namespace vyk::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* log_target = "vyk_app::http::server";

Result<Endpoint> parse_endpoint(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return fail("invalid socket address syntax");
    }
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
        port_text.empty()) {
        return fail("invalid socket address syntax");
    }
    boost::system::error_code parse_error;
    auto address = asio::ip::make_address(std::string(host), parse_error);
    if (parse_error) {
        return fail("invalid socket address syntax");
    }
    return Endpoint(address, static_cast<unsigned short>(port));
}

bool transient_accept_error(const boost::system::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error == asio::error::connection_aborted ||
           error == asio::error::connection_reset;
}

void stop_all(const std::shared_ptr<ServerShared>& shared) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(shared->mutex);
        for (auto& [id, weak] : shared->connections) {
            if (auto connection = weak.lock()) {
                live.push_back(std::move(connection));
            }
        }
    }
    for (auto& connection : live) {
        connection->stop();
    }
}

runtime::Task<Result<void>> accept_loop(std::shared_ptr<ServerShared> shared,
                                        std::shared_ptr<Listener> listener) {
    auto executor = co_await asio::this_coro::executor;
    Result<void> outcome;
    asio::steady_timer pause(executor);
    while (!shared->stopping) {
        auto [error, socket] =
            co_await listener->async_accept(asio::make_strand(executor), awaitable_tuple);
        if (shared->stopping) {
            break;
        }
        if (error) {
            if (transient_accept_error(error)) {
                // Out of descriptors: give open connections a moment to end instead of spinning.
                log::warn(log_target, "Accepting a connection failed: {}", error.message());
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(awaitable_tuple);
                continue;
            }
            outcome = fail(error.message());
            break;
        }
        auto strand = socket.get_executor();
        asio::co_spawn(strand, run_connection(std::move(socket), shared), asio::detached);
    }
    boost::system::error_code ignored;
    listener->close(ignored);
    if (shared->stopping) {
        // Open requests finish; idle connections were told to close.
        stop_all(shared);
        while (true) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->connections.empty()) {
                    break;
                }
            }
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(awaitable_tuple);
        }
    }
    co_return outcome;
}

}  // namespace

Result<Listener> bind_listener(asio::any_io_executor executor, const Endpoint& endpoint) {
    Listener listener(executor);
    boost::system::error_code error;
    listener.open(endpoint.protocol(), error);
    if (!error) {
        listener.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        listener.bind(endpoint, error);
    }
    if (!error) {
        listener.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return fail(error.message());
    }
    return listener;
}

Result<Listener> bind_listener(asio::any_io_executor executor, std::string_view address) {
    auto endpoint = parse_endpoint(address);
    if (!endpoint) {
        return fail(endpoint.error());
    }
    return bind_listener(std::move(executor), *endpoint);
}

Server::Server(std::shared_ptr<const Router> router, ServerLimits limits)
    : shared_(std::make_shared<ServerShared>()) {
    shared_->router = std::move(router);
    shared_->limits = limits;
}

Server::~Server() = default;

runtime::Task<Result<void>> Server::serve(Listener listener) {
    auto shared = shared_;
    // The listener lives on a strand of its own so stop() can close it from any thread.
    auto strand = asio::make_strand(listener.get_executor());
    auto owned = std::make_shared<Listener>(std::move(listener));
    {
        std::lock_guard lock(shared->mutex);
        shared->listener_strand = strand;
        shared->listener = owned;
    }
    if (shared->stopping) {
        owned->close();
    }
    co_return co_await asio::co_spawn(strand, accept_loop(shared, owned), asio::use_awaitable);
}

void Server::stop() {
    auto shared = shared_;
    if (shared->stopping.exchange(true)) {
        return;
    }
    std::shared_ptr<Listener> listener;
    std::optional<asio::any_io_executor> strand;
    {
        std::lock_guard lock(shared->mutex);
        listener = shared->listener.lock();
        strand = shared->listener_strand;
    }
    if (listener && strand) {
        asio::post(*strand, [listener] {
            boost::system::error_code ignored;
            listener->cancel(ignored);
        });
    }
    stop_all(shared);
}

runtime::Task<Result<void>> serve(Listener listener, std::shared_ptr<const Router> router,
                                  ServerLimits limits) {
    Server server(std::move(router), limits);
    co_return co_await server.serve(std::move(listener));
}

runtime::Task<Result<void>> serve_until(Listener listener, std::shared_ptr<const Router> router,
                                        runtime::Task<void> shutdown, ServerLimits limits) {
    auto server = std::make_shared<Server>(std::move(router), limits);
    auto executor = co_await asio::this_coro::executor;
    auto watcher = [](std::shared_ptr<Server> server,
                      runtime::Task<void> shutdown) -> runtime::Task<void> {
        co_await std::move(shutdown);
        server->stop();
    };
    // The watcher ends with the signal; when serving fails first, the signal stays pending and
    // the watcher ends once it completes (or with the process).
    asio::co_spawn(executor, watcher(server, std::move(shutdown)), asio::detached);
    co_return co_await server->serve(std::move(listener));
}

}  // namespace vyk::http
