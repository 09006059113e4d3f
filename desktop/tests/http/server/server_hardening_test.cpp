// What a server reachable by any local process must survive: malformed and oversized heads,
// silent clients, HTTP/2 garbage; several HTTP/2 streams at once; graceful stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <future>
#include <thread>

#include "http/server/server_routes.hpp"
#include "runtime/sleeper.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/patience.hpp"

namespace vyk::http {
namespace {

using testing::FetchCall;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::StartsWith;

// Runs a command and returns its standard output.
std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), n);
    }
    ::pclose(pipe);
    return output;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class Hardening : public ::testing::Test {
  protected:
    // The time limits keep their defaults here: a head sent at once always arrives in time.
    static ServerLimits tight_limits() {
        ServerLimits limits;
        limits.max_header_bytes = 2048;
        limits.max_header_count = 20;
        limits.max_concurrent_streams = 8;
        return limits;
    }
    void expect_still_serving() {
        EXPECT_EQ(testing::fetch(FetchCall{"GET", server.url("/hello")}).body, "hello");
        EXPECT_EQ(testing::fetch(FetchCall{"GET", server.url("/hello"), {}, {}, true}).body,
                  "hello");
    }

    testing::ServerTestRoutes routes;
    LoopbackServer server{routes.build(), tight_limits()};
};

TEST_F(Hardening, MalformedHeadsAre400AndClosed) {
    for (const char* bytes : {
             "GARBAGE\r\n\r\n",
             "GET /hello HTTP/9.9\r\n\r\n",
             "GET /hello HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n",
             "GET /hello HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
             "GET /hello HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
             "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n",
             "GET /hel\x01lo HTTP/1.1\r\nHost: a\r\n\r\n",
         }) {
        std::string received = testing::raw_exchange(server.port(), bytes);
        EXPECT_THAT(received, ::testing::AnyOf(StartsWith("HTTP/1.1 400"), ::testing::IsEmpty()))
            << bytes;
    }
    expect_still_serving();
}

TEST_F(Hardening, OversizedHeadsAre431) {
    std::string big =
        "GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(4000, 'b') + "\r\n\r\n";
    EXPECT_THAT(testing::raw_exchange(server.port(), big), StartsWith("HTTP/1.1 431"));
    std::string many = "GET /hello HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 30; ++i) {
        many += "X-" + std::to_string(i) + ": v\r\n";
    }
    many += "\r\n";
    EXPECT_THAT(testing::raw_exchange(server.port(), many), StartsWith("HTTP/1.1 431"));

    // Over HTTP/2 the stream is refused; the server lives on.
    auto h2 = testing::fetch(
        FetchCall{"GET", server.url("/hello"), {"X-Big: " + std::string(4000, 'b')}, {}, true});
    EXPECT_NE(h2.status, 200);
    expect_still_serving();
}

// Each connection is closed by the server, not by the client's patience (which is what it would
// take without the limits).
TEST(ServerTimeLimits, SilentAndIdleConnectionsAreClosed) {
    testing::ServerTestRoutes routes;
    ServerLimits silent_limits;
    silent_limits.head_timeout = std::chrono::milliseconds(300);
    LoopbackServer silent(routes.build(), silent_limits);
    // Nothing sent, and half a head.
    for (const char* bytes : {"", "GET /hello HTTP/1.1\r\nHo"}) {
        auto reply = testing::raw_call(silent.port(), bytes);
        EXPECT_EQ(reply.received, "") << bytes;
        EXPECT_TRUE(reply.closed_by_server) << bytes;
    }

    // A head that arrives whole is never late, however slow the run: only the idle limit is short.
    ServerLimits idle_limits;
    idle_limits.idle_timeout = std::chrono::milliseconds(300);
    LoopbackServer idle(routes.build(), idle_limits);
    // A keep-alive connection left idle after one answer.
    auto answered = testing::raw_call(idle.port(), "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_THAT(answered.received, StartsWith("HTTP/1.1 200"));
    EXPECT_TRUE(answered.closed_by_server);
    // HTTP/2: the preface and then silence.
    auto preface = testing::raw_call(idle.port(), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_THAT(preface.received, ::testing::Not(::testing::IsEmpty()));  // our SETTINGS
    EXPECT_TRUE(preface.closed_by_server);
}

TEST_F(Hardening, Http2GarbageClosesOnlyItsConnection) {
    std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    for (const std::string& bytes : {
             preface + std::string(64, '\xff'),
             preface + std::string("\x00\x00\x04\x01\x05\x00\x00\x00\x01\xde\xad\xbe\xef", 13),
             std::string("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"),
         }) {
        testing::raw_exchange(server.port(), bytes);
    }
    expect_still_serving();
}

TEST_F(Hardening, Http2ServesSeveralStreamsAtOnceAndAnnouncesTheBound) {
    // Each /latch request waits until three have arrived, so only concurrent streams pass.
    std::string output = run_command("nghttp -v -m 3 " + server.url("/latch") + " 2>&1");
    EXPECT_EQ(count_of(output, ":status: 200"), 3u) << output;
    EXPECT_EQ(count_of(output, "recv HEADERS frame"), 3u) << output;
    EXPECT_THAT(output, HasSubstr("SETTINGS_MAX_CONCURRENT_STREAMS(0x03):8"));
}

TEST_F(Hardening, Http2RequestWithOnlyAuthorityHasNoHostHeader) {
    std::string output = run_command("nghttp " + server.url("/info") + " 2>&1");
    EXPECT_THAT(output, HasSubstr("host=<none>")) << output;
}

TEST(ServerStop, LetsOpenRequestsFinishAndStopsAccepting) {
    testing::ServerTestRoutes routes;
    LoopbackServer server(routes.build());
    auto url = server.url("/slow");
    auto h1 = std::async(std::launch::async, [&] { return testing::fetch(FetchCall{"GET", url}); });
    auto h2 = std::async(std::launch::async, [&] {
        return testing::fetch(FetchCall{"GET", url, {}, {}, true});
    });
    // Both requests in progress: on a loaded machine a fixed wait could stop the server first.
    ASSERT_TRUE(testing::eventually([&] { return routes.slow_arrivals == 2; }));
    auto stopped = server.stop();
    EXPECT_TRUE(stopped.ok());
    EXPECT_EQ(h1.get().body, "slow");
    EXPECT_EQ(h2.get().body, "slow");
    EXPECT_NE(testing::fetch(FetchCall{"GET", server.url("/hello")}).error, "");
}

// A shutdown signalled right at start-up: the stop lands while serving publishes its listener,
// on another thread than the one that listens. The overlap is brief and rare, hence the rounds;
// under ThreadSanitizer any touch of the listener off its strand is reported.
TEST(ServerStop, AStopDuringStartUpEndsServingAndClosesTheListener) {
    testing::ServerTestRoutes routes;
    auto router = routes.build();
    runtime::RunTime run_time(2);
    for (int round = 0; round < 2000; ++round) {
        // The listener on one worker, serving started on the other.
        auto listener = bind_listener(run_time.context(0).get_executor(), "127.0.0.1:0");
        ASSERT_TRUE(listener.ok()) << listener.error();
        const auto port = listener->local_endpoint().port();
        auto server = std::make_shared<Server>(router);
        auto done = boost::asio::co_spawn(run_time.context(1), server->serve(std::move(*listener)),
                                          boost::asio::use_future);
        server->stop();
        ASSERT_TRUE(done.get().ok()) << "round " << round;
        ASSERT_THAT(testing::raw_exchange(port, ""), StartsWith("connect failed")) << round;
    }
}

TEST(ServerStop, ServeUntilReturnsWhenItsSignalCompletes) {
    testing::ServerTestRoutes routes;
    runtime::RunTime run_time(2);
    auto listener = bind_listener(run_time.executor(), "127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto port = listener->local_endpoint().port();
    // The signal completes when the test says so, after the request it serves first.
    auto signal = std::make_shared<runtime::ManualSleeper>();
    auto done = boost::asio::co_spawn(
        run_time.executor(),
        serve_until(std::move(*listener), routes.build(), signal->sleep_for(std::chrono::hours(1))),
        boost::asio::use_future);
    auto hello =
        testing::fetch(FetchCall{"GET", "http://127.0.0.1:" + std::to_string(port) + "/hello"});
    EXPECT_EQ(hello.body, "hello");
    ASSERT_TRUE(signal->wait_for_pending(1));
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    signal->fire_all();
    ASSERT_EQ(done.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
}

TEST(Listener, BindFailuresAreErrorValues) {
    runtime::RunTime run_time(1);
    auto first = bind_listener(run_time.executor(), "127.0.0.1:0");
    ASSERT_TRUE(first.ok());
    auto taken = "127.0.0.1:" + std::to_string(first->local_endpoint().port());
    auto second = bind_listener(run_time.executor(), taken);
    ASSERT_FALSE(second.ok());
    EXPECT_THAT(second.error(), HasSubstr("in use"));
    EXPECT_FALSE(bind_listener(run_time.executor(), "localhost:80").ok());
    EXPECT_FALSE(bind_listener(run_time.executor(), "127.0.0.1:99999").ok());
}

}  // namespace
}  // namespace vyk::http
