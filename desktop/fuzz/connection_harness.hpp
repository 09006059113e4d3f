#pragma once
// Feeds an input to a real server connection: a loopback TCP pair, the server end run by
// run_connection with the proxy's own router (a fresh state each time), the client end writing
// the bytes, closing its sending side and reading the answers to the end. Short limits bound
// the time one input can take; a connection still open past the bound is a fault and aborts.

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/server/connection.hpp"
#include "proxy/server.hpp"
#include "proxy/state.hpp"
#include "runtime/clock.hpp"

namespace vyk::fuzz {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class ConnectionHarness {
  public:
    ConnectionHarness() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        install_quiet_log();
        limits_.head_timeout = std::chrono::milliseconds(500);
        limits_.idle_timeout = std::chrono::milliseconds(500);
        limits_.body_timeout = std::chrono::milliseconds(500);
    }

    // Returns the bytes the server answered with.
    std::string feed(std::string_view bytes) {
        auto shared = std::make_shared<http::ServerShared>();
        shared->router = proxy::build_router(
            std::make_shared<proxy::ProxyState>(std::make_shared<runtime::ManualClock>()));
        shared->limits = limits_;

        // Each connection comes from another loopback address, so the closed ones that wait
        // out TIME_WAIT never use up the ports of a long run.
        tcp::socket client(context_);
        client.open(tcp::v4());
        client.bind(tcp::endpoint(next_source_address(), 0));
        http::Socket server(context_.get_executor());
        connect_pair(client, server);
        auto slot = std::make_shared<http::ConnectionSlot>(0, server.get_executor());

        bool server_done = false;
        bool client_done = false;
        std::string answer;
        asio::co_spawn(
            server.get_executor(),
            [](http::Socket socket, std::shared_ptr<http::ServerShared> shared,
               std::shared_ptr<http::ConnectionSlot> slot, bool& done) -> runtime::Task<void> {
                co_await http::run_connection(std::move(socket), std::move(shared),
                                              std::move(slot));
                done = true;
            }(std::move(server), shared, std::move(slot), server_done),
            asio::detached);
        asio::co_spawn(context_, write_all(client, bytes), asio::detached);
        asio::co_spawn(context_, read_all(client, answer, client_done), asio::detached);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        context_.restart();
        while (!(server_done && client_done) && std::chrono::steady_clock::now() < deadline) {
            context_.run_one_for(std::chrono::milliseconds(100));
        }
        if (!(server_done && client_done)) {
            std::fprintf(stderr, "connection still open 10 s after the input ended (%s)\n",
                         server_done ? "client side" : "server side");
            std::abort();
        }
        boost::system::error_code ignored;
        client.close(ignored);
        context_.restart();
        context_.poll();
        return answer;
    }

  private:
    // Asynchronously, as libFuzzer's timeout alarm can interrupt a blocking connect (a loaded
    // machine makes even a loopback connect wait), which would end the run as a crash; the
    // reactor's waits go on through such a signal.
    void connect_pair(tcp::socket& client, http::Socket& server) {
        boost::system::error_code connect_error;
        boost::system::error_code accept_error;
        int pending = 2;
        client.async_connect(acceptor_.local_endpoint(), [&](boost::system::error_code error) {
            connect_error = error;
            --pending;
        });
        acceptor_.async_accept(server, [&](boost::system::error_code error) {
            accept_error = error;
            --pending;
        });
        context_.restart();
        while (pending > 0) {
            context_.run_one();
        }
        if (connect_error || accept_error) {
            std::fprintf(stderr, "loopback connection failed: %s\n",
                         (connect_error ? connect_error : accept_error).message().c_str());
            std::abort();
        }
    }

    // 127.1.0.1 onwards, through 2^22 addresses of 127.0.0.0/8.
    asio::ip::address_v4 next_source_address() {
        source_ = (source_ + 1) % (1u << 22);
        return asio::ip::address_v4((127u << 24) | (1u << 16) | (source_ + 1));
    }

    static runtime::Task<void> write_all(tcp::socket& socket, std::string_view bytes) {
        (void)co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                         asio::as_tuple(asio::use_awaitable));
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    static runtime::Task<void> read_all(tcp::socket& socket, std::string& answer, bool& done) {
        std::array<char, 16384> chunk{};
        for (;;) {
            auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk),
                                                              asio::as_tuple(asio::use_awaitable));
            answer.append(chunk.data(), n);
            if (error) {
                break;
            }
        }
        done = true;
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    http::ServerLimits limits_;
    std::uint32_t source_ = 0;
};

inline ConnectionHarness& connection_harness() {
    static ConnectionHarness harness;
    return harness;
}

}  // namespace vyk::fuzz
