// The client on one event loop of the test's own, as a worker thread of the run time has it:
// what the loop's multi handle keeps between requests and lets go of when a request stops.

#include <gtest/gtest.h>

#include <future>

#include "http/client/client.hpp"
#include "http/client/client_service.hpp"
#include "http/client/client_test_support.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Exchange;
using testing::Loop;
using testing::make_client;
using testing::TestServer;

TEST(ClientLoop, LaterRequestsReuseTheHandleAndTheConnectionAndSmallAnswersWakeOnce) {
    TestServer server([](Exchange& exchange) { exchange.write(answer(200, "OK", "small")); });
    Loop loop;
    // Two clients of other settings on the same loop share its handles and connections.
    auto first =
        make_client({.total_timeout = testing::kPatience, .user_agent = "VYK-Desktop/1.0"});
    auto second = make_client({.max_redirects = 0});
    constexpr int count = 6;
    for (int i = 0; i < count; ++i) {
        auto& client = i % 2 == 0 ? first : second;
        ClientRequest request = testing::get(server.url("/again"));
        if (i == 3) {
            request.method = "POST";
            request.body = std::string("abc");
        }
        auto response = loop.run(client->fetch(std::move(request)));
        ASSERT_TRUE(response.ok()) << response.error().message;
        EXPECT_EQ(response->body, "small");
    }
    const auto stats = loop.stats();
    EXPECT_EQ(stats.easy_handles_made, 1u);
    EXPECT_EQ(server.connections(), 1);
    // Head, body and end arrive in one read: the request's coroutine is resumed once at the
    // most (not at all when the answer is there before the request's first wait).
    EXPECT_LE(stats.wakes, static_cast<std::uint64_t>(count));
    EXPECT_EQ(stats.transfers_running, 0u);
    // curl moves its time at every step; the loop's timer is set again only when that time
    // comes earlier than the one it is set for (each setting is a system call).
    EXPECT_LE(stats.timer_arms, 2u) << stats.timer_arms;
    // The connection's socket stays registered with the loop between requests (registered
    // twice: for the connect, and then for reading only).
    EXPECT_LE(stats.registrations, 2u) << stats.registrations;
    EXPECT_EQ(stats.sockets_watched, 1u);

    // A reused handle sends what this request asks, not what the last one did.
    const auto received = server.received();
    EXPECT_EQ(received[3].method, "POST");
    EXPECT_EQ(received[3].body, "abc");
    EXPECT_EQ(received[4].method, "GET");
    EXPECT_EQ(received[4].header("User-Agent"), "VYK-Desktop/1.0");
    EXPECT_FALSE(received[5].header("User-Agent").has_value());
    EXPECT_FALSE(received[4].header("Content-Length").has_value());
}

// A closed connection's socket number comes back at once for the next one: a watch left from
// the old socket would make the new one wait for events that never come.
TEST(ClientLoop, ConnectionsThatCloseAfterEachAnswerAreWatchedAfresh) {
    struct Case {
        const char* name;
        bool says_close;  // "Connection: close", or a silent close of a kept-alive connection
    };
    for (const Case& c : {Case{"announced", true}, Case{"silent", false}}) {
        SCOPED_TRACE(c.name);
        TestServer server([&c](Exchange& exchange) {
            if (c.says_close) {
                exchange.write(answer(200, "OK", "once", {{"Connection", "close"}}));
            } else {
                exchange.write(answer(200, "OK", "once"));
            }
            exchange.close();
        });
        Loop loop;
        auto client = make_client({.total_timeout = testing::kPatience});
        constexpr int count = 12;
        for (int i = 0; i < count; ++i) {
            auto response = loop.run(client->fetch(testing::get(server.url("/once"))));
            ASSERT_TRUE(response.ok()) << i << ": " << response.error().message;
            EXPECT_EQ(response->body, "once");
        }
        EXPECT_EQ(server.connections(), count);
        const auto stats = loop.stats();
        EXPECT_GE(stats.registrations, static_cast<std::uint64_t>(count));
        EXPECT_LE(stats.registrations, static_cast<std::uint64_t>(2 * count));
        EXPECT_LE(stats.sockets_watched, 1u);
    }
}

// A server over TLS that closes kept-alive connections: after its idle time, with a close_notify
// alert that makes the idle connection look alive to libcurl, or under the request itself.
// Each request after the first goes out on a new connection, or finds its kept one closed under
// it and is sent again on a new one. Every request starts afresh on the loop's one handle,
// however often that happened to the requests before it (libcurl counts such retries per handle
// and gives up after five).
TEST(ClientLoop, EveryRequestOnAHandleMayMeetAClosedConnection) {
    const TestServer::Script fresh = [](Exchange& exchange) {
        exchange.write(answer(200, "OK", "fresh"));
    };
    struct Case {
        const char* name;
        bool under_the_request;
    };
    for (const Case& c : {Case{"after its idle time", false}, Case{"under the request", true}}) {
        SCOPED_TRACE(c.name);
        TestServer server(c.under_the_request ? testing::closes_under_later_requests(fresh) : fresh,
                          testing::test_certificates().server,
                          c.under_the_request ? std::nullopt : std::optional(10ms));
        Loop loop;
        auto client = make_client({.total_timeout = testing::kPatience});
        constexpr int count = 9;
        for (int i = 0; i < count; ++i) {
            auto response = loop.run(client->fetch(testing::get(server.url("/again"))));
            ASSERT_TRUE(response.ok()) << i << ": " << response.error().message;
            EXPECT_EQ(response->body, "fresh");
            if (!c.under_the_request) {
                ASSERT_TRUE(server.wait_idle_closes(i + 1, testing::kPatience));
            }
        }
        EXPECT_EQ(server.connections(), count);
        // A request the server closed its connection under reached it twice.
        EXPECT_EQ(server.received().size(),
                  static_cast<std::size_t>(c.under_the_request ? 2 * count - 1 : count));
        EXPECT_EQ(loop.stats().easy_handles_made, 1u);
    }
}

TEST(ClientLoop, CancellingMidTransferReleasesTheSocketWatch) {
    std::promise<bool> client_left;
    auto client_left_future = client_left.get_future();
    TestServer server([&client_left](Exchange& exchange) {
        if (exchange.request.target == "/again") {
            exchange.write(answer(200, "OK", "fine"));
            return;
        }
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
        client_left.set_value(exchange.wait_for_client_close(testing::kPatience));
    });
    Loop loop;
    auto client = make_client();
    auto response = loop.run(client->send(testing::get(server.url("/unread"))));
    ASSERT_TRUE(response.ok()) << response.error().message;
    auto first = loop.run(response->body.next_chunk());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, std::optional<std::string>("some"));
    EXPECT_EQ(loop.stats().sockets_watched, 1u);

    response->body.cancel();
    const auto stats = loop.stats();
    EXPECT_EQ(stats.sockets_watched, 0u);
    EXPECT_EQ(stats.transfers_running, 0u);
    auto after = loop.run(response->body.next_chunk());
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().kind, ClientErrorKind::cancelled);
    ASSERT_EQ(client_left_future.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(client_left_future.get());

    // The handle goes back and serves the next request.
    auto next = loop.run(client->fetch(testing::get(server.url("/again"))));
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(next->body, "fine");
    EXPECT_EQ(loop.stats().easy_handles_made, 1u);
}

}  // namespace
}  // namespace vyk::http
