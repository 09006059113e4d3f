// HTTP/1.1 connections with Boost.Beast: keep-alive, one request at a time, the body read only
// when a layer or handler asks for it.
//
// The hot path avoids handing work to another worker thread: a head already in the buffer is
// parsed without I/O, an answer goes out in one non-blocking write when the socket takes it,
// and the time limits share one lazily re-armed timer instead of a timer per operation.

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "http/server/connection.hpp"
#include "http/server/http1_answer.hpp"
#include "http/server/http1_body.hpp"

namespace vyk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

using Parser = bhttp::request_parser<BufferedBody>;
constexpr auto kAwaitableTuple = asio::as_tuple(asio::use_awaitable);
// What an idle connection holds to read its next request into: a paired app's signed request
// fits; the rest of a longer one is read at once after it.
constexpr std::size_t kIdleReadBytes = 512;

// How a connection goes on after one request.
enum class AfterRequest {
    next,
    close,
    // The request was not read to its end: close only after what the client still sends.
    linger,
};

class Http1Connection final : public Connection,
                              public std::enable_shared_from_this<Http1Connection> {
  public:
    Http1Connection(Socket socket, beast::flat_buffer buffer, Endpoint peer,
                    std::shared_ptr<ServerShared> shared, std::shared_ptr<ConnectionSlot> slot)
        : socket_(std::move(socket)),
          buffer_(std::move(buffer)),
          peer_(std::move(peer)),
          shared_(std::move(shared)),
          slot_(std::move(slot)),
          timer_(socket_.get_executor()) {}

    void stop() override {
        asio::post(slot_->home, [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->idle_) {
                boost::system::error_code ignored;
                self->socket_.cancel(ignored);
            }
        });
    }

    // `self` is this connection: the coroutine's frame keeps it alive until the close.
    runtime::Task<void> run(std::shared_ptr<Http1Connection> self);
    runtime::Task<Result<BodyBuffer, BodyError>> read_body(std::size_t limit);

  private:
    runtime::Task<bool> wait_for_request(bool first);
    runtime::Task<AfterRequest> serve_request();
    void set_idle(bool idle) {
        idle_ = idle;
        slot_->idle.store(idle, std::memory_order_relaxed);
    }
    // The connection's part in the server's bound: while idle, it may be closed for room.
    bool close_when_idle() {
        if (!idle_) {
            return false;
        }
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        return true;
    }
    runtime::Task<void> refuse(unsigned status);
    runtime::Task<bool> write(Response response, bool head, bool keep_alive);
    runtime::Task<boost::system::error_code> read_head();
    runtime::Task<boost::system::error_code> send(std::string bytes);
    void arm_deadline();
    void on_deadline();
    runtime::Task<void> linger();
    runtime::Task<void> discard_input(std::size_t bound);

    // The time limit of the I/O about to start; none applies while a handler runs.
    void start_io(std::chrono::milliseconds limit);
    void end_io() { io_pending_ = false; }
    boost::system::error_code timed_or(boost::system::error_code error) const {
        return timed_out_ ? boost::system::error_code(beast::error::timeout) : error;
    }

    Socket socket_;
    beast::flat_buffer buffer_;
    Endpoint peer_;
    std::shared_ptr<ServerShared> shared_;
    std::shared_ptr<ConnectionSlot> slot_;
    // Only while a request is in hand: an idle connection holds no parser.
    std::unique_ptr<Parser> parser_;
    bool idle_ = false;
    bool stopping_ = false;
    bool body_broken_ = false;

    Timer timer_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point armed_ = std::chrono::steady_clock::time_point::max();
    bool io_pending_ = false;
    bool timed_out_ = false;
    bool finished_ = false;
};

class Http1Body final : public BodySource {
  public:
    explicit Http1Body(std::shared_ptr<Http1Connection> connection)
        : connection_(std::move(connection)) {}
    runtime::Task<Result<BodyBuffer, BodyError>> read_all(std::size_t limit) override {
        co_return co_await connection_->read_body(limit);
    }

  private:
    std::shared_ptr<Http1Connection> connection_;
};

runtime::Task<bool> Http1Connection::wait_for_request(bool first) {
    if (buffer_.size() > 0) {
        co_return true;
    }
    // Between requests the connection holds no parser and only a small read buffer. A read,
    // unlike a readiness wait, waits on the socket's standing registration with the reactor
    // (a readiness wait registers it again, one more system call per request); a request
    // longer than the small buffer is read on at once by the head's reader.
    parser_.reset();
    // A buffer that grew for a long request goes; the small one is kept for the next read.
    if (buffer_.capacity() > kIdleReadBytes) {
        buffer_.shrink_to_fit();
    }
    set_idle(true);
    start_io(first ? shared_->limits.head_timeout : shared_->limits.idle_timeout);
    auto [error, n] =
        co_await socket_.async_read_some(buffer_.prepare(kIdleReadBytes), kAwaitableTuple);
    end_io();
    set_idle(false);
    if (error || n == 0) {
        co_return false;
    }
    buffer_.commit(n);
    co_return true;
}

runtime::Task<void> Http1Connection::refuse(unsigned status) {
    Response response = Response::empty(status);
    co_await write(std::move(response), false, false);
}

runtime::Task<bool> Http1Connection::write(Response response, bool head, bool keep_alive) {
    std::string bytes = http1_answer_bytes(response, head, keep_alive);
    auto sent = co_await send(std::move(bytes));
    co_return !sent;
}

runtime::Task<boost::system::error_code> Http1Connection::send(std::string bytes) {
    // Mostly the socket takes the whole answer at once; only the rest waits for the reactor.
    boost::system::error_code error;
    std::size_t done = 0;
    while (!error && done < bytes.size()) {
        done += socket_.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), error);
    }
    if (error == asio::error::would_block || error == asio::error::try_again) {
        start_io(shared_->limits.idle_timeout);
        auto rest = asio::buffer(bytes.data() + done, bytes.size() - done);
        auto [write_error, n] = co_await asio::async_write(socket_, rest, kAwaitableTuple);
        (void)n;
        end_io();
        error = timed_or(write_error);
    }
    co_return error;
}

void Http1Connection::start_io(std::chrono::milliseconds limit) {
    io_pending_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit;
    if (deadline_ < armed_) {
        timer_.cancel();  // the handler re-arms for the earlier time
    }
}

void Http1Connection::arm_deadline() {
    // A plain completion handler, not a coroutine of its own: an idle connection then holds one
    // small pending wait instead of a second coroutine stack.
    armed_ = io_pending_ ? deadline_ : std::chrono::steady_clock::time_point::max();
    timer_.expires_at(armed_);
    timer_.async_wait(asio::bind_executor(
        slot_->home,
        [self = shared_from_this()](boost::system::error_code) { self->on_deadline(); }));
}

void Http1Connection::on_deadline() {
    if (finished_) {
        return;
    }
    if (io_pending_ && std::chrono::steady_clock::now() >= deadline_) {
        // As a timed-out stream would: the pending operation ends and the connection too.
        timed_out_ = true;
        boost::system::error_code ignored;
        socket_.close(ignored);
        return;
    }
    arm_deadline();
}

runtime::Task<void> Http1Connection::linger() {
    // The answer and the end of sending are out; what the client sent meanwhile is dropped until
    // it stops, or the bounds pass, so the close finds nothing unread and ends cleanly.
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_await (discard_input(shared_->limits.linger_bytes) ||
              shared_->sleeper->sleep_for(shared_->limits.linger_time));
}

runtime::Task<void> Http1Connection::discard_input(std::size_t bound) {
    std::array<char, 8192> sink;
    std::size_t dropped = 0;
    while (dropped < bound) {
        auto [error, n] = co_await socket_.async_read_some(asio::buffer(sink), kAwaitableTuple);
        if (error) {
            break;
        }
        dropped += n;
    }
}

runtime::Task<boost::system::error_code> Http1Connection::read_head() {
    Parser& parser = *parser_;
    bool timed = false;
    while (true) {
        boost::system::error_code error;
        if (buffer_.size() > 0) {
            std::size_t used = parser.put(buffer_.data(), error);
            buffer_.consume(used);
            if (!error && parser.is_header_done()) {
                co_return error;
            }
            if (error && error != bhttp::error::need_more) {
                co_return error;
            }
            if (buffer_.size() == buffer_.max_size()) {
                co_return bhttp::error::buffer_overflow;
            }
        }
        if (!timed) {
            timed = true;
            start_io(shared_->limits.head_timeout);
        } else {
            io_pending_ = true;
        }
        auto [read_error, n] =
            co_await socket_.async_read_some(buffer_.prepare(8192), kAwaitableTuple);
        end_io();
        if (read_error == asio::error::eof) {
            if (!parser.got_some()) {
                co_return bhttp::error::end_of_stream;
            }
            boost::system::error_code eof_error;
            parser.put_eof(eof_error);
            co_return eof_error ? eof_error
                                : boost::system::error_code(bhttp::error::partial_message);
        }
        if (read_error) {
            co_return timed_or(read_error);
        }
        buffer_.commit(n);
    }
}

runtime::Task<Result<BodyBuffer, BodyError>> Http1Connection::read_body(std::size_t limit) {
    Parser& parser = *parser_;
    limit = std::min(limit, shared_->limits.max_body_bytes);
    if (parser.is_done()) {
        co_return std::move(parser.release().body());
    }
    // A declared length over the limit is refused before a byte of the body is read.
    if (auto declared = parser.content_length(); declared && *declared > limit) {
        body_broken_ = true;
        co_return body_too_large();
    }
    if (auto expect = parser.get()[bhttp::field::expect];
        parser.get().version() >= 11 && beast::iequals(expect, "100-continue")) {
        bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
        start_io(shared_->limits.body_timeout);
        auto [write_error, n] = co_await bhttp::async_write(socket_, proceed, kAwaitableTuple);
        (void)n;
        end_io();
        auto error = timed_or(write_error);
        if (error) {
            body_broken_ = true;
            co_return body_failed(error.message());
        }
    }
    parser.body_limit(limit);
    parser.get().body().limit_to(limit);
    start_io(shared_->limits.body_timeout);
    auto [read_error, n] = co_await bhttp::async_read(socket_, buffer_, parser, kAwaitableTuple);
    (void)n;
    end_io();
    auto error = timed_or(read_error);
    if (error) {
        body_broken_ = true;
        if (error == bhttp::error::body_limit) {
            co_return body_too_large();
        }
        co_return body_failed(error.message());
    }
    co_return std::move(parser.release().body());
}

runtime::Task<AfterRequest> Http1Connection::serve_request() {
    // A coroutine of its own, so that the request's head, answer and their temporaries live in
    // a frame that exists only while a request is in hand, not in the idle connection's.
    parser_ = std::make_unique<Parser>();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.max_header_bytes));
    parser_->body_limit(boost::none);  // checked when the body is read, against its limit
    auto error = co_await read_head();
    if (error == bhttp::error::header_limit) {
        co_await refuse(431);
        co_return AfterRequest::close;
    }
    if (error == bhttp::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::eof) {
        co_return AfterRequest::close;
    }
    if (error) {
        co_await refuse(400);
        co_return AfterRequest::close;
    }
    auto& head = parser_->get();
    std::size_t count = std::distance(head.begin(), head.end());
    if (count > shared_->limits.max_header_count) {
        co_await refuse(431);
        co_return AfterRequest::close;
    }
    Headers headers;
    headers.reserve(count);
    for (const auto& field : head) {
        headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    bool head_request = head.method() == bhttp::verb::head;
    bool client_keeps_alive = head.keep_alive();
    Request request(std::string(head.method_string()), std::string(head.target()),
                    std::move(headers), peer_,
                    parser_->is_done() ? nullptr : std::make_shared<Http1Body>(shared_from_this()));
    body_broken_ = false;
    Response response = co_await answer_request(*shared_, request);
    // Bytes of an unread body would be taken for the next request.
    bool keep_alive = client_keeps_alive && request.body_consumed() && !body_broken_ &&
                      !stopping_ && !shared_->stopping;
    // Awaited alone: coroutine rule 3 (runtime/coroutine_rules.hpp).
    bool written = co_await write(std::move(response), head_request, keep_alive);
    if (written && keep_alive) {
        co_return AfterRequest::next;
    }
    const bool unread = written && (!request.body_consumed() || body_broken_);
    co_return unread ? AfterRequest::linger : AfterRequest::close;
}

runtime::Task<void> Http1Connection::run([[maybe_unused]] std::shared_ptr<Http1Connection> self) {
    // A stop that came after the first bytes were read still answers that request (with the
    // connection closing after it): the client sent it before the server stopped.
    ConnectionRegistration registration(shared_, weak_from_this());
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);  // for the direct writes; reads stay asynchronous
    slot_->close_idle = [weak = weak_from_this()] {
        auto connection = weak.lock();
        return connection && connection->close_when_idle();
    };
    arm_deadline();
    bool first = true;
    AfterRequest after = AfterRequest::next;
    while (!stopping_ && after == AfterRequest::next) {
        if (!co_await wait_for_request(first)) {
            break;
        }
        first = false;
        after = co_await serve_request();
    }
    finished_ = true;
    timer_.cancel();
    if (after == AfterRequest::linger) {
        co_await linger();
    }
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

}  // namespace

runtime::Task<void> run_http1(Socket socket, beast::flat_buffer buffer, Endpoint peer,
                              std::shared_ptr<ServerShared> shared,
                              std::shared_ptr<ConnectionSlot> slot) {
    // Not a coroutine itself: an idle connection then holds one frame fewer.
    auto connection = std::make_shared<Http1Connection>(
        std::move(socket), std::move(buffer), std::move(peer), std::move(shared), std::move(slot));
    Http1Connection& served = *connection;
    return served.run(std::move(connection));
}

}  // namespace vyk::http
