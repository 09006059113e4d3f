// Bodies read as they arrive, cancelling, and the client shared by callers that come together.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <set>
#include <thread>

#include "http/client/client.hpp"
#include "http/client/client_test_support.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Exchange;
using testing::make_client;
using testing::run;
using testing::TestServer;
namespace asio = boost::asio;

// Checks how the client hands over a body while it still arrives, and how callers share one
// client. Server handlers on loopback tell the test thread through promises how far they got or
// whether the client closed its connection. Waits on those promises are bounded by kPatience, so a
// fault ends in a failed test, not a hang. Chunked bodies are framed here by hand as hexadecimal
// size, data and line ends: the 11 bytes of "data: one\n\n" go out after a size line "b". The last
// two tests start many callers together and count what was built.
std::string chunk(std::string_view data) {
    return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

TEST(ClientStream, ChunksArriveBeforeTheEnd) {
    // The server holds back the second chunk until the client has seen the first.
    std::promise<void> first_seen;
    // A shared_future can be copied into the handler, which keeps the handler itself copyable; a
    // plain future can only be moved.
    auto first_seen_future = first_seen.get_future().share();
    TestServer server(
        [first_seen_future](Exchange& exchange) {
            exchange.write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                "Transfer-Encoding: chunked\r\n\r\n");
            exchange.write(chunk("data: one\n\n"));
            // If the first chunk is never seen, the handler gives up and leaves the body without
            // its last chunk, so the reads below cannot end normally.
            if (first_seen_future.wait_for(testing::kPatience) != std::future_status::ready) {
                return;
            }
            exchange.write(chunk("data: two\n\n"));
            // The chunk of size zero is the end of the body. Without it the client could not tell
            // a complete body from a broken connection.
            exchange.write("0\r\n\r\n");
        },
        testing::test_certificates().server);
    auto client = make_client({.total_timeout = testing::kPatience});

    // send() returns with the body still unread; fetch() would wait for a whole body that the
    // server is holding back.
    auto response = run(client->send(testing::get(server.url("/events"))));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->headers.get("content-type"), "text/event-stream");
    auto& body = response->body;

    auto one = run(body.next_chunk());
    ASSERT_TRUE(one.ok()) << one.error().message;
    EXPECT_EQ(*one, std::optional<std::string>("data: one\n\n"));
    // Must come after the first chunk was read: set any earlier, it would let a client pass that
    // delivers nothing until the body is complete.
    first_seen.set_value();

    std::string rest;
    // An empty optional marks the end, apart from an error. The pieces are joined before
    // comparing, so the test does not depend on how the transfer splits them.
    for (;;) {
        auto next = run(body.next_chunk());
        ASSERT_TRUE(next.ok()) << next.error().message;
        if (!next->has_value()) {
            break;
        }
        rest += **next;
    }
    EXPECT_EQ(rest, "data: two\n\n");
    // After the end it stays ended.
    auto after = run(body.next_chunk());
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
}

TEST(ClientStream, CancellingTheBodyClosesTheConnection) {
    // Declared before the server, so that it outlives the handler that refers to it. A promise
    // takes one value, so the test makes a single request.
    std::promise<bool> client_left;
    auto client_left_future = client_left.get_future();
    TestServer server([&client_left](Exchange& exchange) {
        exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        exchange.write(chunk("first"));
        // The last chunk is never sent, so this exchange can only end by the client closing the
        // connection or by the time limit.
        client_left.set_value(exchange.wait_for_client_close(testing::kPatience));
    });
    auto client = make_client();
    auto response = run(client->send(testing::get(server.url("/stream"))));
    ASSERT_TRUE(response.ok()) << response.error().message;
    auto first = run(response->body.next_chunk());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, std::optional<std::string>("first"));

    response->body.cancel();
    // A read after the cancel reports an error and not the end, so a body cut short is not
    // mistaken for a complete one.
    auto after = run(response->body.next_chunk());
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().kind, ClientErrorKind::cancelled);
    // get() alone would block without limit if the handler never set its promise.
    ASSERT_EQ(client_left_future.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(client_left_future.get());
}

TEST(ClientStream, DroppingTheBodyClosesTheConnection) {
    std::promise<bool> client_left;
    auto client_left_future = client_left.get_future();
    TestServer server([&client_left](Exchange& exchange) {
        // Four of the 1000000 announced bytes are sent. With 999996 outstanding the connection
        // cannot serve another request, so dropping the body has to close it.
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
        client_left.set_value(exchange.wait_for_client_close(testing::kPatience));
    });
    // The client lives on outside the inner scope, so the close the server sees comes from the
    // dropped body and not from the client's own end.
    auto client = make_client();
    {
        auto response = run(client->send(testing::get(server.url("/unread"))));
        ASSERT_TRUE(response.ok()) << response.error().message;
    }
    ASSERT_EQ(client_left_future.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(client_left_future.get());
}

TEST(ClientStream, CancellingTheAwaitingCoroutineStopsTheRequest) {
    // The caller gives up waiting (here: a timer wins the race); the request ends with it.
    std::promise<bool> client_left;
    auto client_left_future = client_left.get_future();
    TestServer server([&client_left](Exchange& exchange) {
        client_left.set_value(exchange.wait_for_client_close(testing::kPatience));
    });
    auto client = make_client();
    const auto race = [&]() -> runtime::Task<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        // The operator cancels the loser and waits for it to finish before it yields a variant:
        // index 0 for the request, 1 for the timer. A request that failed early would still give
        // 0, since its failure is a returned value.
        auto winner = co_await (client->send(testing::get(server.url("/never"))) ||
                                timer.async_wait(asio::use_awaitable));
        co_return winner.index();
    };
    // Without the cancel the request would never end, and run() would give up on it.
    EXPECT_EQ(run(race()), 1u);
    ASSERT_EQ(client_left_future.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(client_left_future.get());
}

TEST(ClientStream, ManyRequestsAtOnceOnOneClient) {
    // Echoing the target ties each answer to its request, so answers that were mixed up would
    // show.
    TestServer server(
        [](Exchange& exchange) { exchange.write(answer(200, "OK", exchange.request.target)); });
    auto client = make_client();
    constexpr int count = 24;
    std::vector<std::future<std::optional<ClientResult<ClientFullResponse>>>> results;
    for (int i = 0; i < count; ++i) {
        // The lambda is passed uncalled: co_spawn keeps it while its coroutine runs, so the
        // captured client and url stay valid after this turn of the loop.
        results.push_back(asio::co_spawn(
            testing::test_run_time().context(),
            [client, url = server.url(fmt::format("/n/{}", i))]()
                -> runtime::Task<std::optional<ClientResult<ClientFullResponse>>> {
                co_return co_await client->fetch(testing::get(url));
            },
            asio::use_future));
    }
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(results[i].wait_for(testing::kPatience), std::future_status::ready);
        auto result = *results[i].get();
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->body, fmt::format("/n/{}", i));
    }
}

TEST(ClientShared, BuiltOnceWhenTheFirstCallersArriveTogether) {
    OnceCell<int> cell;
    std::atomic<int> builds = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    std::vector<int*> seen(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            // Spinning instead of blocking lets the threads reach the cell as close together as
            // possible.
            while (!go) {
            }
            // Each thread writes only its own slot of a vector sized beforehand, so no lock is
            // needed; the slots are read after the joins.
            seen[i] = &cell.get_or_init([&] {
                ++builds;
                // Keeps the build going long enough for the other threads to arrive during it. A
                // quick build could be over before a second caller came.
                std::this_thread::sleep_for(20ms);
                return 42;
            });
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(std::set<int*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(*seen[0], 42);
}

TEST(ClientShared, FirstRequestsTogetherShareOneClient) {
    // No make_client() here to do it: the certificates set SSL_CERT_FILE, which has to happen
    // before the shared client is built.
    testing::test_certificates();
    TestServer server([](Exchange& exchange) { exchange.write(answer(200, "OK", "shared")); },
                      testing::test_certificates().server);
    SharedClient shared({.total_timeout = testing::kPatience, .user_agent = "VYK-Desktop/1.0"});
    constexpr int count = 16;
    std::vector<std::future<std::optional<std::pair<Client*, bool>>>> results;
    for (int i = 0; i < count; ++i) {
        results.push_back(asio::co_spawn(
            testing::test_run_time().context(),
            [&shared, url = server.url(
                          "/first")]() -> runtime::Task<std::optional<std::pair<Client*, bool>>> {
                // Called inside the coroutine, so the first calls come from several run time
                // threads and may coincide.
                auto client = shared.get();
                if (!client) {
                    co_return std::nullopt;
                }
                auto response = co_await client.value()->fetch(testing::get(url));
                // The raw pointer serves only to compare identities; sixteen callers must leave
                // one address in the set.
                co_return std::pair<Client*, bool>(client.value().get(),
                                                   response.ok() && response->body == "shared");
            },
            asio::use_future));
    }
    std::set<Client*> clients;
    for (auto& result : results) {
        ASSERT_EQ(result.wait_for(testing::kPatience), std::future_status::ready);
        auto outcome = result.get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->second);
        clients.insert(outcome->first);
    }
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_EQ(shared.get().value()->settings().user_agent, "VYK-Desktop/1.0");
}

}  // namespace
}  // namespace vyk::http
