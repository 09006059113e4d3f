// HTTP/1.1 connections with Boost.Beast: keep-alive, one request at a time, the body read only
// when a layer or handler asks for it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "http/connection.hpp"

namespace vyk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

using Parser = bhttp::request_parser<bhttp::string_body>;
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

class Http1Connection final : public Connection,
                              public std::enable_shared_from_this<Http1Connection> {
  public:
    Http1Connection(asio::ip::tcp::socket socket, beast::flat_buffer buffer, Endpoint peer,
                    std::shared_ptr<ServerShared> shared)
        : stream_(std::move(socket)),
          buffer_(std::move(buffer)),
          peer_(std::move(peer)),
          shared_(std::move(shared)) {}

    void stop() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->idle_) {
                self->stream_.socket().cancel();
            }
        });
    }

    runtime::Task<void> run();
    runtime::Task<BodyResult> read_body(std::size_t limit);

  private:
    runtime::Task<bool> wait_for_request(bool first);
    runtime::Task<void> refuse(unsigned status);
    runtime::Task<bool> write(Response response, bool head, bool keep_alive);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    Endpoint peer_;
    std::shared_ptr<ServerShared> shared_;
    std::optional<Parser> parser_;
    bool idle_ = false;
    bool stopping_ = false;
    bool body_broken_ = false;
};

class Http1Body final : public BodySource {
  public:
    explicit Http1Body(std::shared_ptr<Http1Connection> connection)
        : connection_(std::move(connection)) {}
    runtime::Task<BodyResult> read_all(std::size_t limit) override {
        co_return co_await connection_->read_body(limit);
    }

  private:
    std::shared_ptr<Http1Connection> connection_;
};

runtime::Task<bool> Http1Connection::wait_for_request(bool first) {
    if (buffer_.size() > 0) {
        co_return true;
    }
    idle_ = true;
    stream_.expires_after(first ? shared_->limits.head_timeout : shared_->limits.idle_timeout);
    auto [error, n] = co_await stream_.async_read_some(buffer_.prepare(8192), awaitable_tuple);
    idle_ = false;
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
    bhttp::response<bhttp::string_body> message;
    message.version(11);
    message.result(response.status);
    for (const auto& [name, value] : response.headers.fields()) {
        message.insert(name, value);
    }
    message.keep_alive(keep_alive);
    if (head) {
        if (!response.headers.contains("content-length") && response.status >= 200 &&
            response.status != 204 && response.status != 304) {
            message.content_length(response.body.size());
        }
    } else {
        message.body() = std::move(response.body);
        message.prepare_payload();
    }
    stream_.expires_after(shared_->limits.idle_timeout);
    auto [error, n] = co_await bhttp::async_write(stream_, message, awaitable_tuple);
    (void)n;
    co_return !error;
}

runtime::Task<BodyResult> Http1Connection::read_body(std::size_t limit) {
    Parser& parser = *parser_;
    if (parser.is_done()) {
        auto message = parser.release();
        co_return BodyResult::success(std::move(message.body()));
    }
    limit = std::min(limit, shared_->limits.max_body_bytes);
    if (auto declared = parser.content_length(); declared && *declared > limit) {
        body_broken_ = true;
        co_return BodyResult::too_large();
    }
    if (auto expect = parser.get()[bhttp::field::expect];
        parser.get().version() >= 11 && beast::iequals(expect, "100-continue")) {
        bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
        stream_.expires_after(shared_->limits.body_timeout);
        auto [error, n] = co_await bhttp::async_write(stream_, proceed, awaitable_tuple);
        (void)n;
        if (error) {
            body_broken_ = true;
            co_return BodyResult::failed(error.message());
        }
    }
    parser.body_limit(limit);
    stream_.expires_after(shared_->limits.body_timeout);
    auto [error, n] = co_await bhttp::async_read(stream_, buffer_, parser, awaitable_tuple);
    (void)n;
    if (error) {
        body_broken_ = true;
        if (error == bhttp::error::body_limit) {
            co_return BodyResult::too_large();
        }
        co_return BodyResult::failed(error.message());
    }
    auto message = parser.release();
    co_return BodyResult::success(std::move(message.body()));
}

runtime::Task<void> Http1Connection::run() {
    ConnectionRegistration registration(shared_, weak_from_this());
    if (shared_->stopping) {
        co_return;
    }
    bool first = true;
    while (!stopping_) {
        if (!co_await wait_for_request(first)) {
            break;
        }
        first = false;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.max_header_bytes));
        parser_->body_limit(boost::none);  // checked when the body is read, against its limit
        stream_.expires_after(shared_->limits.head_timeout);
        auto [error, n] =
            co_await bhttp::async_read_header(stream_, buffer_, *parser_, awaitable_tuple);
        (void)n;
        if (error == bhttp::error::header_limit) {
            co_await refuse(431);
            break;
        }
        if (error == bhttp::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::operation_aborted || error == asio::error::eof) {
            break;
        }
        if (error) {
            co_await refuse(400);
            break;
        }
        auto& head = parser_->get();
        std::size_t count = std::distance(head.begin(), head.end());
        if (count > shared_->limits.max_header_count) {
            co_await refuse(431);
            break;
        }
        Headers headers;
        for (const auto& field : head) {
            headers.add(std::string(field.name_string()), std::string(field.value()));
        }
        std::string method(head.method_string());
        bool head_request = head.method() == bhttp::verb::head;
        bool client_keeps_alive = head.keep_alive();
        Request request(
            method, std::string(head.target()), std::move(headers), peer_,
            parser_->is_done() ? nullptr : std::make_shared<Http1Body>(shared_from_this()));
        body_broken_ = false;
        Response response = co_await answer_request(*shared_, request);
        // Bytes of an unread body would be taken for the next request.
        bool keep_alive = client_keeps_alive && request.body_consumed() && !body_broken_ &&
                          !stopping_ && !shared_->stopping;
        // (GCC 12 miscompiles co_await inside && and ||, so it stands alone.)
        bool written = co_await write(std::move(response), head_request, keep_alive);
        if (!written || !keep_alive) {
            break;
        }
    }
    boost::system::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
}

}  // namespace

runtime::Task<void> run_http1(asio::ip::tcp::socket socket, beast::flat_buffer buffer,
                              Endpoint peer, std::shared_ptr<ServerShared> shared) {
    auto connection = std::make_shared<Http1Connection>(std::move(socket), std::move(buffer),
                                                        std::move(peer), std::move(shared));
    co_await connection->run();
}

}  // namespace vyk::http
