/*
 * Runs a scripted server on blocking sockets with one accepting thread and one thread for each
 * connection. The constructor binds and starts accept_loop, which numbers and registers each
 * socket and hands it to serve; serve parses a request, records it, then calls the script with an
 * Exchange whose callbacks act on that connection. The threads share the counters, the request log
 * and the socket list under mutex_, and changed_ wakes waiters on idle closes and stopping. stop
 * shuts the sockets to unblock the threads, then joins them.
 */
#include "support/tls_test_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <strings.h>
#include <algorithm>
#include <array>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <set>
#include <type_traits>

#include <fmt/format.h>

namespace vyk::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because strncasecmp gets only one length; "content-type"
        // finds "Content-Type", and the first match in arrival order wins.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    // Tells a missing header from one sent with an empty value.
    return std::nullopt;
}

std::vector<std::string> ReceivedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& field : headers) {
        names.push_back(field.first);
    }
    return names;
}

void Exchange::write(std::string_view bytes) {
    write_(bytes);
}
void Exchange::close() {
    close_(false);
}
void Exchange::reset() {
    close_(true);
}
void Exchange::stall() {
    // The wait is capped at an hour; stopping the server ends it sooner.
    server_.wait_stopped(std::chrono::hours(1));
}
bool Exchange::wait_for_client_close(std::chrono::milliseconds limit) {
    return wait_(limit);
}

std::string answer(int status, std::string_view reason, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    for (const auto& [name, value] : headers) {
        out += fmt::format("{}: {}\r\n", name, value);
    }
    // Added after the caller's headers and counted in bytes: the body "hi" gives Content-Length:
    // 2.
    out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    out += body;
    return out;
}

TestServer::TestServer(Script script, std::optional<TlsFiles> tls,
                       std::optional<std::chrono::milliseconds> idle_time)
    : script_(std::move(script)), idle_time_(idle_time), acceptor_(io_) {
    if (tls) {
        tls_.emplace(asio::ssl::context::tls_server);
        tls_->use_certificate_chain_file(tls->certificate_chain);
        tls_->use_private_key_file(tls->private_key, asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back once the socket is bound.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last, since the loop needs the listening acceptor, the TLS context and members
    // declared after the thread.
    acceptor_thread_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    stop();
}

std::string TestServer::url(std::string_view path) const {
    return tls_ ? url_on("localhost", path) : url_on("127.0.0.1", path);
}

std::string TestServer::url_on(std::string_view host, std::string_view path) const {
    return fmt::format("{}://{}:{}{}", tls_ ? "https" : "http", host, port_, path);
}

std::vector<ReceivedRequest> TestServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int TestServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool TestServer::wait_idle_closes(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The count runs over the server's whole life, so a test waiting for a second close passes 2,
    // not 1.
    return changed_.wait_for(lock, limit, [&] { return idle_closes_ >= count; });
}

bool TestServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TestServer::wait_stopped(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return stopping_; });
}

// Can be called again, as the destructor does after an explicit stop: the joined threads are then
// gone from the list. It must not run on a connection's own thread, which it would try to join.
void TestServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            // Wakes the threads blocked in accept and read.
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            for (const int fd : open_sockets_) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        changed_.notify_all();
    }
    // Joined before the connection threads are collected, because accept_loop is what adds to that
    // list.
    if (acceptor_thread_.joinable()) {
        acceptor_thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        threads.swap(connection_threads_);
    }
    // Joined without the mutex, since each connection thread takes it to finish.
    for (auto& thread : threads) {
        thread.join();
    }
}

void TestServer::accept_loop() {
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket(io_);
        acceptor_.accept(socket, error);
        // Held until the connection is registered, so stop either finds the socket in
        // open_sockets_ or this loop sees stopping_.
        std::lock_guard lock(mutex_);
        if (error || stopping_) {
            return;
        }
        const int connection = ++connections_;
        open_sockets_.push_back(socket.native_handle());
        connection_threads_.emplace_back([this, connection, socket = std::move(socket)]() mutable {
            if (tls_) {
                // The stream only refers to the socket, which stays open after the stream is gone
                // and is closed below.
                asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
                boost::system::error_code handshake_error;
                stream.handshake(asio::ssl::stream_base::server, handshake_error);
                if (!handshake_error) {
                    serve(stream, socket, connection);
                }
            } else {
                serve(socket, socket, connection);
            }
            // Unlisting and closing happen under one lock, so stop can't shut down a descriptor
            // number the system has already given to something else.
            std::lock_guard lock(mutex_);
            open_sockets_.erase(
                std::remove(open_sockets_.begin(), open_sockets_.end(), socket.native_handle()),
                open_sockets_.end());
            boost::system::error_code ignored;
            socket.close(ignored);
        });
    }
}

namespace {

// Whether nothing arrives on the socket for `limit` (the server stopping ends the wait too).
bool idle(tcp::socket& socket, std::chrono::milliseconds limit) {
    pollfd watch{socket.native_handle(), POLLIN, 0};
    // Zero means the time ran out; data, a closed peer or an error gives another value, and the
    // read that follows deals with it.
    return ::poll(&watch, 1, static_cast<int>(limit.count())) == 0;
}

}  // namespace

template <typename Stream>
void TestServer::serve(Stream& stream, tcp::socket& socket, int connection) {
    // Kept across requests, because a read can take in bytes of the next one.
    beast::flat_buffer buffer;
    bool closed = false;
    bool served = false;  // a request of this connection, so its answer went out before
    while (!closed) {
        // A request already in the buffer would not show in poll, so the buffer must be empty too.
        // The first request has no time limit.
        if (served && idle_time_ && buffer.size() == 0 && idle(socket, *idle_time_)) {
            boost::system::error_code ignored;
            if constexpr (!std::is_same_v<Stream, tcp::socket>) {
                // The stream writes the alert only in its shutdown, which then waits for the
                // client's: with the socket shut for reading, that wait ends at once.
                ::shutdown(socket.native_handle(), SHUT_RD);
                stream.shutdown(ignored);
            }
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            // Counted after the shutdown, so a waiter wakes only once the connection has been
            // ended.
            std::lock_guard lock(mutex_);
            ++idle_closes_;
            changed_.notify_all();
            return;
        }
        served = true;
        beast::http::request_parser<beast::http::string_body> parser;
        // 64 << 20 is 67,108,864 bytes; a larger body fails the read and ends the connection.
        parser.body_limit(64 << 20);
        boost::system::error_code error;
        beast::http::read(stream, buffer, parser, error);
        if (error || stopping()) {
            return;
        }
        const auto& message = parser.get();
        ReceivedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        request.body = message.body();
        request.connection = connection;
        {
            // Recorded before the script runs, so a client that has its answer finds the request
            // in received().
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        // The callbacks refer to locals of this loop, so the Exchange is valid only during the
        // script call.
        Exchange exchange(
            request,
            [&](std::string_view bytes) {
                boost::system::error_code ignored;
                // A failed write goes unreported to the script; a broken connection ends the loop
                // at the next read.
                asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ignored);
            },
            [&](bool reset) {
                boost::system::error_code ignored;
                if (reset) {
                    // Closed (when serving ends) without lingering: a reset, as a server sends
                    // that closes a connection with a request still unread.
                    socket.set_option(tcp::socket::linger(true, 0), ignored);
                } else {
                    socket.shutdown(tcp::socket::shutdown_both, ignored);
                }
                // The loop ends only when the script returns, and a reset goes out after that,
                // when the connection's thread closes the socket.
                closed = true;
            },
            [&](std::chrono::milliseconds limit) {
                // The client's close shows as the end of the stream (or a reset).
                const auto deadline = std::chrono::steady_clock::now() + limit;
                while (std::chrono::steady_clock::now() < deadline && !stopping()) {
                    pollfd watch{socket.native_handle(), POLLIN, 0};
                    // Slices of 50 ms let the loop recheck the deadline and stopping().
                    if (::poll(&watch, 1, 50) > 0) {
                        char byte = 0;
                        // Peeking leaves the byte for the stream, which needs its TLS records
                        // whole.
                        const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK);
                        if (got <= 0) {
                            // stop shuts the socket as well, which looks the same here, so it is
                            // not counted as the client leaving.
                            return !stopping();
                        }
                        boost::system::error_code ignored;
                        std::array<char, 4096> sink{};
                        stream.read_some(asio::buffer(sink), ignored);
                        if (ignored) {
                            return !stopping();
                        }
                    }
                }
                return false;
            },
            *this);
        // Unless the script closed the connection, the next request is read from it.
        script_(exchange);
    }
}

TestServer::Script closes_under_later_requests(TestServer::Script reply, bool reset) {
    struct Answered {
        std::mutex mutex;
        std::set<int> connections;
    };
    // Shared, because copies of the script must see the same set; the mutex is for connections
    // served at the same time.
    auto answered = std::make_shared<Answered>();
    return [answered, reply = std::move(reply), reset](Exchange& exchange) {
        bool first = false;
        {
            std::lock_guard lock(answered->mutex);
            // insert reports true only for a new number: connection 1 gives true, then false. The
            // lock ends before the reply, which may block.
            first = answered->connections.insert(exchange.request.connection).second;
        }
        if (first) {
            reply(exchange);
        } else if (reset) {
            exchange.reset();
        } else {
            exchange.close();
        }
    };
}

}  // namespace vyk::http::testing
