// A body over the limit of its read is refused at its first byte too many: a declared length at
// once, a chunked body while the client is still sending, HTTP/2 DATA likewise; the server never
// holds more than the limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "http/server/body_buffer.hpp"
#include "http/server/router.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

using testing::FetchCall;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t kLimit = 200'000;

std::shared_ptr<Router> reading_router() {
    auto router = std::make_shared<Router>();
    router->route("/read", {"POST"}, [](Request& request) -> runtime::Task<Response> {
        auto body = co_await request.read_body(kLimit);
        if (!body) {
            co_return Response::text(body.error().too_large() ? 413 : 400, body.error().message);
        }
        co_return Response::text(200, std::to_string(body->size()));
    });
    return router;
}

// A client that keeps sending a chunked body in a thread of its own, never ending it, while
// the test waits for the answer; it counts the bytes it got out.
class EndlessChunkedClient {
  public:
    explicit EndlessChunkedClient(unsigned short port) : socket_(context_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        timeval limit{10, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        boost::asio::write(socket_,
                           boost::asio::buffer(std::string("POST /read HTTP/1.1\r\nHost: a\r\n"
                                                           "Transfer-Encoding: chunked\r\n\r\n")));
        sender_ = std::thread([this] {
            const std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
            boost::system::error_code error;
            while (!stop_ && !error) {
                boost::asio::write(socket_, boost::asio::buffer(chunk), error);
                if (!error) {
                    sent_ += 0x1000;
                }
            }
        });
    }
    ~EndlessChunkedClient() {
        stop_ = true;
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        sender_.join();
    }
    // What arrived until the server closed or 10 s passed.
    std::string answer() {
        std::string received;
        char buffer[4096];
        boost::system::error_code error;
        while (true) {
            std::size_t n = socket_.read_some(boost::asio::buffer(buffer), error);
            if (error) {
                break;
            }
            received.append(buffer, n);
            if (received.find("\r\n\r\n") != std::string::npos &&
                received.find("length limit exceeded") != std::string::npos) {
                break;
            }
        }
        return received;
    }
    std::size_t sent() const { return sent_; }

  private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
    std::thread sender_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
};

TEST(BodyLimitReading, DeclaredLengthOverTheLimitIsRefusedWithoutReading) {
    testing::LoopbackServer server(reading_router());
    // Only the head is sent: the answer must come without waiting for the body.
    std::string received = testing::raw_exchange(
        server.port(), "POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 60000000\r\n\r\n");
    EXPECT_THAT(received, StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(received, HasSubstr("Connection: close"));
    EXPECT_THAT(received, HasSubstr("\r\n\r\nlength limit exceeded"));
}

TEST(BodyLimitReading, ChunkedBodyIsRefusedWhileTheClientIsStillSending) {
    testing::LoopbackServer server(reading_router());
    reset_body_bytes_peak();
    EndlessChunkedClient client(server.port());
    std::string received = client.answer();
    EXPECT_THAT(received, StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(received, HasSubstr("Connection: close"));
    // Never more than the limit held for the body, however much the client sent.
    EXPECT_LE(body_bytes_peak(), kLimit);
}

TEST(BodyLimitReading, ExactlyTheLimitPassesAndOneByteMoreDoesNot) {
    testing::LoopbackServer server(reading_router());
    for (bool http2 : {false, true}) {
        for (bool chunked : {false, true}) {
            if (http2 && chunked) {
                continue;
            }
            std::vector<std::string> headers;
            if (chunked) {
                headers.push_back("Transfer-Encoding: chunked");
            }
            auto fits = testing::fetch(
                FetchCall{"POST", server.url("/read"), headers, std::string(kLimit, 'a'), http2});
            EXPECT_EQ(fits.status, 200) << http2 << chunked;
            EXPECT_EQ(fits.body, std::to_string(kLimit));
            auto over = testing::fetch(FetchCall{"POST", server.url("/read"), headers,
                                                 std::string(kLimit + 1, 'a'), http2});
            EXPECT_EQ(over.status, 413) << http2 << chunked;
            EXPECT_EQ(over.body, "length limit exceeded");
        }
    }
}

TEST(BodyLimitReading, Http2BodyOverTheLimitIsNeverHeldWhole) {
    testing::LoopbackServer server(reading_router());
    reset_body_bytes_peak();
    // Without a declared length, so the DATA frames themselves must be stopped.
    auto over = testing::fetch(FetchCall{
        "POST", server.url("/read"), {"Content-Length:"}, std::string(8 * kLimit, 'd'), true});
    EXPECT_EQ(over.status, 413);
    EXPECT_LE(body_bytes_peak(), kLimit);
    // The connection and the server live on.
    EXPECT_EQ(testing::fetch(FetchCall{"POST", server.url("/read"), {}, "abc", true}).body, "3");
}

TEST(BodyLimitReading, ServerCapIsTheLargestRouteLimit) {
    EXPECT_EQ(ServerLimits{}.max_body_bytes, 10'485'760u);
}

}  // namespace
}  // namespace vyk::http
