// A request that goes out on a kept-alive connection which the server closes under it, before
// any byte of an answer: one that may be repeated is sent again on a new connection, any other
// ends with the failure and reaches the server once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "http/client/client.hpp"
#include "http/client/client_test_support.hpp"
#include "support/tls_h2_test_server.hpp"

namespace vyk::http {
namespace {

using testing::answer;
using testing::Exchange;
using testing::Loop;
using testing::make_client;
using testing::TestServer;

struct Closing {
    const char* name;
    bool reset;  // a reset, as a server that closes with the request unread sends; else a close
};
constexpr Closing kClosings[] = {{"closed", false}, {"reset", true}};

void reply_fresh(Exchange& exchange) {
    if (exchange.request.method == "HEAD") {
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    } else {
        exchange.write(answer(200, "OK", "fresh"));
    }
}

ClientRequest request_of(const TestServer& server, const std::string& method) {
    ClientRequest request = testing::get(server.url("/item"));
    request.method = method;
    if (method == "PUT" || method == "POST" || method == "PATCH") {
        request.body = std::string("{\"n\":1}");
    }
    return request;
}

// A server over TLS that closes each connection under its second request, and a client that has
// made the first: its next request goes out on a kept-alive connection the server is closing.
struct ClosingServer {
    explicit ClosingServer(const Closing& closing)
        : server(testing::closes_under_later_requests(&reply_fresh, closing.reset),
                 testing::test_certificates().server) {}

    bool warmed_up() { return loop.run(client->fetch(testing::get(server.url("/first")))).ok(); }

    TestServer server;
    Loop loop;
    std::shared_ptr<Client> client = make_client({.total_timeout = testing::kPatience});
};

TEST(ClientResend, ARequestThatMayBeRepeatedIsSentOnceMoreOnANewConnection) {
    for (const Closing& closing : kClosings) {
        for (const std::string method : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE"}) {
            SCOPED_TRACE(std::string(closing.name) + " " + method);
            ClosingServer at(closing);
            ASSERT_TRUE(at.warmed_up());

            auto response = at.loop.run(at.client->fetch(request_of(at.server, method)));
            ASSERT_TRUE(response.ok()) << response.error().message;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, method == "HEAD" ? "" : "fresh");

            // On the kept-alive connection, then once more on a new one, body and all.
            const auto received = at.server.received();
            ASSERT_EQ(received.size(), 3u);
            for (std::size_t i = 1; i < received.size(); ++i) {
                EXPECT_EQ(received[i].method, method);
                EXPECT_EQ(received[i].target, "/item");
                EXPECT_EQ(received[i].body, method == "PUT" ? "{\"n\":1}" : "");
            }
            EXPECT_EQ(received[1].connection, 1);
            EXPECT_EQ(received[2].connection, 2);
        }
    }
}

TEST(ClientResend, ARequestThatMayNotBeRepeatedIsSentOnce) {
    for (const Closing& closing : kClosings) {
        for (const std::string method : {"POST", "PATCH"}) {
            SCOPED_TRACE(std::string(closing.name) + " " + method);
            ClosingServer at(closing);
            ASSERT_TRUE(at.warmed_up());

            auto response = at.loop.run(at.client->fetch(request_of(at.server, method)));
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error().kind, ClientErrorKind::transport);
            EXPECT_THAT(response.error().message, ::testing::HasSubstr("not sent again"));
            const auto received = at.server.received();
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[1].method, method);
            EXPECT_EQ(received[1].body, "{\"n\":1}");

            // The next request starts afresh, on a new connection.
            auto next = at.loop.run(at.client->fetch(request_of(at.server, method)));
            ASSERT_TRUE(next.ok()) << next.error().message;
            EXPECT_EQ(next->body, "fresh");
            EXPECT_EQ(at.server.received().size(), 3u);
        }
    }
}

// A request that goes out on a connection idle for longer than a second: for a method that may
// not be repeated that is a new connection, since a server whose idle time ends just as the
// request arrives closes the connection with the request unread, and no check can see that
// coming. curl measures the idle time itself, so the test lets real time pass.
TEST(ClientResend, ARequestThatMayNotBeRepeatedTakesNoConnectionIdleForASecond) {
    for (const std::string method : {"POST", "PATCH", "GET"}) {
        SCOPED_TRACE(method);
        ClosingServer at(kClosings[0]);
        ASSERT_TRUE(at.warmed_up());
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));

        auto response = at.loop.run(at.client->fetch(request_of(at.server, method)));
        ASSERT_TRUE(response.ok()) << response.error().message;
        EXPECT_EQ(response->body, "fresh");
        const auto received = at.server.received();
        // A GET may still take the kept connection, and is sent again when it fails there.
        ASSERT_EQ(received.size(), method == "GET" ? 3u : 2u);
        EXPECT_EQ(received.back().method, method);
        EXPECT_EQ(received.back().connection, 2);
    }
}

// Over HTTP/2: a first request opens the connection, then `method` to /item meets what the
// server does after it (`later`); the answer, and what the server received.
struct AfterFirst {
    ClientResult<ClientFullResponse> response;
    std::vector<testing::ReceivedStream> received;
};
AfterFirst fetch_after_first(testing::Later later, const std::string& method) {
    testing::GoawayH2Server server(testing::test_certificates().server, later);
    Loop loop;
    auto client = make_client({.total_timeout = testing::kPatience});
    auto first = loop.run(client->fetch(testing::get(server.url("/first"))));
    EXPECT_TRUE(first.ok()) << first.error().message;
    ClientRequest request = testing::get(server.url("/item"));
    request.method = method;
    auto response = loop.run(client->fetch(std::move(request)));
    return {std::move(response), server.received()};
}

// Over HTTP/2 a server going away says which streams it processed (and may close the connection
// right after), and a server may refuse a stream on its own: a stream refused either way was
// never processed and goes out once more on a new connection, whatever its method.
TEST(ClientResend, AnHttp2StreamTheServerRefusedIsSentOnceMoreWhateverItsMethod) {
    for (const auto later :
         {testing::Later::goaway_refusing, testing::Later::goaway_refusing_closed,
          testing::Later::reset_refusing, testing::Later::reset_refusing_closed}) {
        for (const std::string method : {"GET", "DELETE", "POST", "PATCH"}) {
            SCOPED_TRACE(method + " " + std::to_string(static_cast<int>(later)));
            const auto [response, received] = fetch_after_first(later, method);
            ASSERT_TRUE(response.ok()) << response.error().message;
            EXPECT_EQ(response->body, "fresh");
            ASSERT_EQ(received.size(), 3u);
            EXPECT_EQ(received[1].method, method);
            EXPECT_EQ(received[1].connection, 1);
            EXPECT_EQ(received[2].method, method);
            EXPECT_EQ(received[2].path, "/item");
            EXPECT_EQ(received[2].connection, 2);
        }
    }
}

// A web server reloading gracefully: its exiting process gives notice, names the last stream it
// took in a GOAWAY with an internal error and closes, on kept connections and on the new ones it
// took too. A later stream, and the first on a new connection, was never processed: it goes out
// again, whatever its method, until a connection of the new process answers.
TEST(ClientResend, AStreamAReloadingServerNeverTookIsSentAgainWhateverItsMethod) {
    for (const std::string method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        const auto [response, received] = fetch_after_first(testing::Later::reloading, method);
        ASSERT_TRUE(response.ok()) << response.error().message;
        EXPECT_EQ(response->body, "fresh");
        ASSERT_EQ(received.size(), 4u);
        for (std::size_t i = 1; i < received.size(); ++i) {
            EXPECT_EQ(received[i].method, method);
            EXPECT_EQ(received[i].connection, static_cast<int>(i));
        }
    }
}

// A stream the server may have processed before its connection ended unanswered (in order or
// with a reset): sent once more where the method may be repeated, whatever libcurl made of the
// end; a POST is not.
TEST(ClientResend, AnHttp2StreamCutOffUnansweredIsSentAgainOnlyWhereThatIsSafe) {
    for (const auto later :
         {testing::Later::goaway_processed, testing::Later::closed, testing::Later::reset}) {
        for (const std::string method : {"GET", "PUT", "POST"}) {
            SCOPED_TRACE(method + " " + std::to_string(static_cast<int>(later)));
            const auto [response, received] = fetch_after_first(later, method);
            if (method == "POST") {
                EXPECT_FALSE(response.ok());
                EXPECT_EQ(received.size(), 2u);
            } else {
                ASSERT_TRUE(response.ok()) << response.error().message;
                EXPECT_EQ(response->body, "fresh");
                ASSERT_EQ(received.size(), 3u);
                EXPECT_EQ(received[2].connection, 2);
            }
        }
    }
}

}  // namespace
}  // namespace vyk::http
