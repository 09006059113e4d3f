// Connections that the server closes while they idle in the client's pool, as servers and load
// balancers do after their idle time: over TLS the close is a close_notify alert and then the
// socket's end, which leaves the connection looking alive to libcurl's own check. No request
// goes out on such a connection, whatever its method.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "http/client/client.hpp"
#include "http/client/client_test_support.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Exchange;
using testing::Loop;
using testing::make_client;
using testing::TestServer;

void reply_fresh(Exchange& exchange) {
    exchange.write(answer(200, "OK", "fresh"));
}

TEST(ClientIdle, ARequestAfterTheServerClosedTheIdleConnectionGoesOutOnANewOne) {
    for (const bool tls : {false, true}) {
        for (const std::string method : {"POST", "PATCH", "GET"}) {
            SCOPED_TRACE(method + (tls ? " over TLS" : " over TCP"));
            TestServer server(
                &reply_fresh,
                tls ? std::optional(testing::test_certificates().server) : std::nullopt, 10ms);
            Loop loop;
            auto client = make_client({.total_timeout = testing::kPatience});
            ASSERT_TRUE(loop.run(client->fetch(testing::get(server.url("/first")))).ok());
            ASSERT_TRUE(server.wait_idle_closes(1, testing::kPatience));

            ClientRequest request = testing::get(server.url("/item"));
            request.method = method;
            request.body = std::string("{\"n\":1}");
            auto response = loop.run(client->fetch(std::move(request)));
            ASSERT_TRUE(response.ok()) << response.error().message;
            EXPECT_EQ(response->body, "fresh");
            const auto received = server.received();
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[1].method, method);
            EXPECT_EQ(received[1].body, "{\"n\":1}");
            EXPECT_EQ(received[1].connection, 2);
        }
    }
}

// Eight connections in the pool at once, all closed by the server, then eight requests at once.
TEST(ClientIdle, RequestsAtOnceOnAPoolOfClosedConnectionsAreAllAnswered) {
    constexpr int kAtOnce = 8;
    struct Gate {
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
    };
    auto gate = std::make_shared<Gate>();
    // The first requests are held until all of them have come, each on a connection of its own.
    const TestServer::Script together = [gate](Exchange& exchange) {
        std::unique_lock lock(gate->mutex);
        ++gate->count;
        gate->arrived.notify_all();
        gate->arrived.wait_for(lock, testing::kPatience, [&] { return gate->count >= kAtOnce; });
        lock.unlock();
        reply_fresh(exchange);
    };
    TestServer server(together, testing::test_certificates().server, 10ms);
    Loop loop;
    auto client = make_client({.total_timeout = testing::kPatience});
    const auto round = [&](const char* path) {
        std::vector<std::future<std::optional<ClientResult<ClientFullResponse>>>> started;
        for (int i = 0; i < kAtOnce; ++i) {
            started.push_back(loop.start(client->fetch(testing::get(server.url(path)))));
        }
        int answered = 0;
        for (auto& future : started) {
            auto response = Loop::result_of(future);
            EXPECT_TRUE(response.ok()) << response.error().message;
            answered += response.ok() && response->body == "fresh" ? 1 : 0;
        }
        return answered;
    };
    ASSERT_EQ(round("/first"), kAtOnce);
    ASSERT_EQ(server.connections(), kAtOnce);
    ASSERT_TRUE(server.wait_idle_closes(kAtOnce, testing::kPatience));

    EXPECT_EQ(round("/again"), kAtOnce);
    EXPECT_EQ(server.received().size(), 2u * kAtOnce);
    EXPECT_EQ(server.connections(), 2 * kAtOnce);
}

}  // namespace
}  // namespace vyk::http
