// An answer sent while the client is still sending its body reaches the client whole: the
// server stops sending, reads and drops what keeps arriving for a bounded time and amount, and
// only then closes. Closing at once resets the connection: the client's next write fails (a
// client that writes its whole request before reading never sees the answer), and a peer that
// drops its received bytes on a reset loses the answer itself.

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
#include <string_view>
#include <thread>

#include "http/server/server_routes.hpp"
#include "runtime/sleeper.hpp"
#include "support/loopback_server.hpp"
#include "support/patience.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The limit of the routes' "/echo".
constexpr std::size_t kLimit = 100'000;

const std::string kChunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
const std::string plain(0x1000, 'p');
const std::string kChunkedHead =
    "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string repeated(const std::string& piece, std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += piece;
    }
    return bytes;
}

// A raw blocking client; every read gives up after kPatience.
class RawClient {
  public:
    explicit RawClient(unsigned short port) : socket_(context_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        timeval limit{static_cast<time_t>(testing::kPatience.count()), 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // Whether the bytes went out without an error.
    bool send(std::string_view bytes) {
        boost::system::error_code error;
        boost::asio::write(socket_, boost::asio::buffer(bytes), error);
        return !error;
    }
    // Reads until the bytes so far end with `end`, or the stream ends.
    std::string read_until(std::string_view end) {
        while (!received_.ends_with(end) && read_more()) {
        }
        return received_;
    }
    std::string read_to_end() {
        while (read_more()) {
        }
        return received_;
    }
    // Writes a byte now and then until a write fails, which it does once the server has
    // closed (its side answers the bytes with a reset); whether that happened in time.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!send("x")) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

  private:
    bool read_more() {
        char buffer[4096];
        boost::system::error_code error;
        std::size_t n = socket_.read_some(boost::asio::buffer(buffer), error);
        received_.append(buffer, n);
        return !error;
    }

    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
    std::string received_;
};

struct StillSending {
    const char* name;
    std::string request;  // the head and as much of the body as the answer needs
    std::string status;
    std::string body;
};

TEST(LingeringClose, BytesStillInFlightAfterTheAnswerAreTakenQuietly) {
    // The time bound passes only when the test says so: a slow run's late bytes are still in
    // flight, not past the bound.
    auto sleeper = std::make_shared<runtime::ManualSleeper>();
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build(), ServerLimits{}, sleeper);
    const StillSending cases[] = {
        {"chunked, past the limit", kChunkedHead + repeated(kChunk, kLimit / 0x1000 + 1),
         "HTTP/1.1 413", "length limit exceeded"},
        {"declared past the limit",
         "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 60000000\r\n\r\n" + plain,
         "HTTP/1.1 413", "length limit exceeded"},
        {"body never read",
         "POST /unread HTTP/1.1\r\nHost: a\r\nContent-Length: 60000000\r\n\r\n" + plain,
         "HTTP/1.1 200", "ignored"},
    };
    for (const auto& sending : cases) {
        // Whether the close beats the client's next write is up to the scheduler: several runs.
        for (int round = 0; round < 8; ++round) {
            RawClient client(server.port());
            ASSERT_TRUE(client.send(sending.request));
            ASSERT_THAT(client.read_until(sending.body), StartsWith(sending.status));
            // What the client sent before it read the answer still arrives after it.
            bool sent = true;
            for (int piece = 0; piece < 8 && sent; ++piece) {
                sent = client.send(plain);
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_TRUE(sent) << sending.name << " " << round;
            ASSERT_TRUE(sleeper->wait_for_pending(1)) << sending.name << " " << round;
            sleeper->fire_all();
            EXPECT_THAT(client.read_to_end(), EndsWith("\r\n\r\n" + sending.body))
                << sending.name << " " << round;
        }
    }
}

TEST(LingeringClose, EndlessSenderIsCutOffAfterABoundedAmount) {
    // The time bound never passes here: only the amount of dropped bytes ends the wait.
    auto sleeper = std::make_shared<runtime::ManualSleeper>();
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build(), ServerLimits{}, sleeper);
    RawClient client(server.port());
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        boost::system::error_code error;
        boost::asio::write(client.socket(), boost::asio::buffer(kChunkedHead), error);
        const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
        while (!error && std::chrono::steady_clock::now() < deadline) {
            boost::asio::write(client.socket(), boost::asio::buffer(kChunk), error);
        }
        sending = false;
    });
    EXPECT_THAT(client.read_to_end(), EndsWith("\r\n\r\nlength limit exceeded"));
    EXPECT_TRUE(testing::eventually([&] { return !sending; }))
        << "the server still took bytes after its bound";
    sender.join();
}

TEST(LingeringClose, SilentClientIsHeldOnlyUntilTheTimeBound) {
    auto sleeper = std::make_shared<runtime::ManualSleeper>();
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build(), ServerLimits{}, sleeper);
    RawClient client(server.port());
    // Past the limit, then silent without closing: only the time bound can end the wait.
    ASSERT_TRUE(client.send(kChunkedHead + repeated(kChunk, kLimit / 0x1000 + 2)));
    EXPECT_THAT(client.read_to_end(), StartsWith("HTTP/1.1 413"));
    ASSERT_TRUE(sleeper->wait_for_pending(1));
    sleeper->advance(ServerLimits{}.linger_time - 1ms);
    EXPECT_FALSE(client.closed_within(100ms));
    sleeper->advance(1ms);
    EXPECT_TRUE(client.closed_within(testing::kPatience));
}

}  // namespace
}  // namespace vyk::http
