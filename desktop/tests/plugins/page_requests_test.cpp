// The page's requests against a real HTTPS server on loopback, through the project's client.

#include "plugins/http/page_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/client/client_test_support.hpp"
#include "support/patience.hpp"

namespace vyk::plugins::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vyk::http::testing::answer;
using vyk::http::testing::Exchange;
using vyk::http::testing::run;
using vyk::http::testing::TestServer;

// One allowed pattern and an empty second list. The fixture passes the address of this object to
// prepare, send and read_body, and at namespace scope it outlives every request.
const framework::UrlScope kHttpsOnly{{"https://**"}, {}};

// Gives each test its own PageRequests with a hand-driven clock. A request goes through prepare,
// which yields an id, then send, which yields the head, then read until a chunk says done. Reading
// to the end, cancelling, failing or lying idle should each bring open_requests back to zero, and
// most tests finish by checking that.
class PageRequestsTest : public ::testing::Test {
  protected:
    PageRequestsTest() {
        // The client follows no redirects itself, so the hops seen in the redirect tests are made
        // by PageRequests, which can check the scope and drop headers at each one.
        auto client = vyk::http::testing::make_client({.max_redirects = 0});
        // Time moves only when a test advances it, so the ten-minute idle limit can be reached
        // without waiting.
        clock_ = std::make_shared<runtime::ManualClock>();
        requests_ = PageRequests::create({
            .client = [client]() -> Result<std::shared_ptr<vyk::http::Client>> { return client; },
            .executor = vyk::http::testing::test_run_time().executor(),
            .clock = clock_,
            .idle_limit = 10min,
        });
    }

    // A server given these files speaks HTTPS. One built without them speaks plain HTTP, and its
    // URLs fall outside the scope above.
    static vyk::http::testing::TlsFiles tls() {
        return vyk::http::testing::test_certificates().server;
    }

    // Records a test failure and returns 0 if the request is refused. Tests that expect a refusal
    // call requests_->prepare directly.
    ResourceId prepare(std::string url, std::string method = "GET",
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       std::optional<std::string> body = std::nullopt) {
        auto id = requests_->prepare(
            &kHttpsOnly, {std::move(method), std::move(url), std::move(headers), std::move(body)});
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
        return id.ok() ? *id : 0;
    }

    // Both helpers block until the operation ends, so tests that cancel in the middle call them
    // from another thread.
    Result<ResponseHead> send(ResourceId id) { return run(requests_->send(&kHttpsOnly, id)); }
    Result<BodyChunk> read(ResourceId id) { return run(requests_->read_body(&kHttpsOnly, id)); }

    // Collects the chunks until one is marked done, whose bytes are not added. After a failed read
    // it returns what has arrived so far, with the failure recorded.
    std::string read_all(ResourceId id) {
        std::string body;
        for (;;) {
            auto chunk = read(id);
            EXPECT_TRUE(chunk.ok()) << (chunk.ok() ? "" : chunk.error());
            if (!chunk.ok() || chunk->done) {
                return body;
            }
            body += chunk->bytes;
        }
    }

    // Waits until the requests have let go of everything (cancels finish on their strand).
    bool all_released() {
        // Polls because the count may drop a little after the last read or cancel has returned.
        return testing::eventually([&] { return requests_->open_requests() == 0; });
    }

    // Shared with requests_, so advancing it here changes what the idle sweep sees.
    std::shared_ptr<runtime::ManualClock> clock_;
    std::shared_ptr<PageRequests> requests_;
};

// Follows one request through its whole life and compares what the page sends with what the server
// receives, in both directions.
TEST_F(PageRequestsTest, AnswersStatusHeadersAndBodyAndThenLetsGo) {
    TestServer server(
        [](Exchange& exchange) {
            exchange.write(
                answer(201, "Created", "{\"id\":7}",
                       {{"Content-Type", "application/json"}, {"X-Trace", "a"}, {"x-trace", "b"}}));
        },
        tls());
    // The explicit length of 11 keeps the NUL inside the body, so the check on the received body
    // also shows that bodies are not cut at the first zero byte.
    const auto id = prepare(server.url("/api/things?x=1"), "POST",
                            {{"authorization", "Bearer t"}, {"content-type", "text/plain"}},
                            std::string("hello\0world", 11));
    auto head = send(id);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->status, 201);
    EXPECT_EQ(head->status_text, "Created");
    EXPECT_EQ(head->url, server.url("/api/things?x=1"));
    EXPECT_THAT(head->headers, ::testing::Contains(std::pair<std::string, std::string>(
                                   "Content-Type", "application/json")));
    // The server sends this header twice in two spellings. The second must arrive as a pair of its
    // own with its spelling kept, not merged into the first.
    EXPECT_THAT(head->headers,
                ::testing::Contains(std::pair<std::string, std::string>("x-trace", "b")));
    EXPECT_EQ(read_all(id), "{\"id\":7}");
    EXPECT_TRUE(all_released());

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/things?x=1");
    EXPECT_EQ(received[0].header("authorization"), "Bearer t");
    EXPECT_EQ(received[0].header("content-type"), "text/plain");
    EXPECT_EQ(received[0].body, std::string("hello\0world", 11));
    // A read after the end finds nothing left.
    EXPECT_FALSE(read(id).ok());
}

TEST_F(PageRequestsTest, RefusesUrlsOutsideTheScopeBeforeSendingAnything) {
    TestServer plain([](Exchange& exchange) { exchange.write(answer(200, "OK", "x")); });
    // Plain HTTP to a live server, plain HTTP to another port and a file URL. All are refused by
    // prepare, so no id is handed out.
    for (const auto& url : {plain.url("/"), std::string("http://localhost:8443/health"),
                            std::string("file:///etc/passwd")}) {
        auto id = requests_->prepare(&kHttpsOnly, {"GET", url, {}, std::nullopt});
        ASSERT_FALSE(id.ok()) << url;
        EXPECT_THAT(id.error(), HasSubstr("not allowed")) << url;
    }
    // The live server makes this check meaningful: a request sent in spite of the refusal would
    // show up as a connection.
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_EQ(requests_->open_requests(), 0u);
}

TEST_F(PageRequestsTest, StreamsTheBodyChunkByChunkAsItArrives) {
    // The promise holds the server back between the two events. If the body were gathered before
    // being handed over, the first read could not return while the server is still waiting.
    std::promise<void> first_read;
    auto first_read_done = first_read.get_future().share();
    TestServer server(
        [first_read_done](Exchange& exchange) {
            // The body uses chunked framing, where each chunk starts with its size in hex. The "e"
            // below is 14, for the 6 bytes of "data: ", the 7 of the JSON object and the newline.
            exchange.write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                "Transfer-Encoding: chunked\r\n\r\n");
            exchange.write("e\r\ndata: {\"a\":1}\n\r\n");
            // The second event goes out only after the page has seen the first.
            first_read_done.wait_for(testing::kPatience);
            exchange.write("e\r\ndata: {\"b\":2}\n\r\n0\r\n\r\n");
        },
        tls());
    const auto id = prepare(server.url("/api/ai/chat"), "POST", {}, std::string("{}"));
    ASSERT_TRUE(send(id).ok());
    auto first = read(id);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->bytes, "data: {\"a\":1}\n");
    // Lets the server send the second event and the zero-length chunk that ends the body, which
    // read_all then takes to the end.
    first_read.set_value();
    EXPECT_EQ(read_all(id), "data: {\"b\":2}\n");
    EXPECT_TRUE(all_released());
}

TEST_F(PageRequestsTest, CancelEndsARequestWaitingForItsAnswer) {
    TestServer server(
        [](Exchange& exchange) { exchange.wait_for_client_close(testing::kPatience); }, tls());
    // The server accepts this request but writes nothing, so the send stays pending until it is
    // cancelled.
    const auto id = prepare(server.url("/slow"));
    auto sent = std::async(std::launch::async, [&] { return send(id); });
    // Cancels only after the server has the request. An earlier cancel could hit a send that had
    // not started and would test something else.
    ASSERT_TRUE(testing::eventually([&] { return !server.received().empty(); }));
    requests_->cancel(id);
    ASSERT_EQ(sent.wait_for(testing::kPatience), std::future_status::ready);
    auto head = sent.get();
    ASSERT_FALSE(head.ok());
    EXPECT_THAT(head.error(), HasSubstr("cancel"));
    EXPECT_TRUE(all_released());
}

TEST_F(PageRequestsTest, CancellingTheBodyStopsTheTransfer) {
    // Carries the server's view back to the test: whether the connection was closed by the client
    // within the time allowed.
    std::promise<bool> client_left;
    auto left = client_left.get_future();
    TestServer server(
        [&client_left](Exchange& exchange) {
            // One chunk without the closing zero-length chunk, so the body stays open and a second
            // read has to wait.
            exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
            client_left.set_value(exchange.wait_for_client_close(testing::kPatience));
        },
        tls());
    const auto id = prepare(server.url("/events"));
    ASSERT_TRUE(send(id).ok());
    EXPECT_EQ(read(id)->bytes, "first");
    // A read waiting for more ends when the body is cancelled.
    auto waiting = std::async(std::launch::async, [&] { return read(id); });
    // Nothing reports that the read is already waiting, so this pause only makes it likely. The
    // read has to fail in either case.
    std::this_thread::sleep_for(20ms);
    requests_->cancel(id);
    ASSERT_EQ(waiting.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_FALSE(waiting.get().ok());
    // Ending the local read is not enough. The connection must close as well, or the server would
    // go on sending to nobody.
    ASSERT_EQ(left.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(left.get());
    EXPECT_TRUE(all_released());
    // Cancelling again, or an id that never was, is no error.
    requests_->cancel(id);
    requests_->cancel(999999);
}

TEST_F(PageRequestsTest, FollowsRedirectsTheWayBrowsersDo) {
    TestServer server(
        [](Exchange& exchange) {
            // Paths that do not redirect answer with their own target as the body, so the text
            // read back shows where the request ended up.
            const auto& target = exchange.request.target;
            if (target == "/see-other") {
                exchange.write(answer(303, "See Other", "", {{"Location", "/landing"}}));
            } else if (target == "/moved") {
                exchange.write(answer(307, "Temporary Redirect", "", {{"Location", "/kept"}}));
            } else {
                exchange.write(answer(200, "OK", target));
            }
        },
        tls());
    {
        const auto id =
            prepare(server.url("/see-other"), "POST",
                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                    std::string("{\"a\":1}"));
        auto head = send(id);
        ASSERT_TRUE(head.ok()) << head.error();
        // The head carries the final URL, not the one that was prepared.
        EXPECT_EQ(head->url, server.url("/landing"));
        EXPECT_EQ(read_all(id), "/landing");
    }
    {
        const auto id = prepare(server.url("/moved"), "PUT", {}, std::string("body"));
        ASSERT_TRUE(send(id).ok());
        EXPECT_EQ(read_all(id), "/kept");
    }
    const auto received = server.received();
    // Each call makes two requests, so the order is /see-other, /landing, /moved, /kept, and the
    // redirected ones are at index 1 and 3.
    ASSERT_EQ(received.size(), 4u);
    // 303: the POST became a GET without its body and its content headers, same origin keeps
    // the credentials.
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].body, "");
    EXPECT_FALSE(received[1].header("Content-Type"));
    EXPECT_EQ(received[1].header("Authorization"), "Bearer t");
    // 307: method and body stay.
    EXPECT_EQ(received[3].method, "PUT");
    EXPECT_EQ(received[3].body, "body");
    EXPECT_TRUE(all_released());
}

TEST_F(PageRequestsTest, ARedirectLeavesCredentialsBehindOnAnotherOrigin) {
    TestServer target([](Exchange& exchange) { exchange.write(answer(200, "OK", "there")); },
                      tls());
    // Addresses the target by IP address, so that the redirect leads to a different origin than
    // the one the credentials were meant for.
    const auto elsewhere = target.url_on("127.0.0.1", "/there");
    TestServer origin(
        [elsewhere](Exchange& exchange) {
            exchange.write(answer(302, "Found", "", {{"Location", elsewhere}}));
        },
        tls());
    const auto id =
        prepare(origin.url("/start"), "GET",
                {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Keep", "1"}});
    auto head = send(id);
    // The second server's certificate names 127.0.0.1 too.
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(read_all(id), "there");
    const auto received = target.received();
    ASSERT_EQ(received.size(), 1u);
    // Only the credentials are dropped. The ordinary header checked last still goes along, so the
    // redirect has not simply cleared all headers.
    EXPECT_FALSE(received[0].header("Authorization"));
    EXPECT_FALSE(received[0].header("Cookie"));
    EXPECT_EQ(received[0].header("X-Keep"), "1");
}

TEST_F(PageRequestsTest, ARedirectOutOfTheScopeIsRefused) {
    TestServer plain([](Exchange& exchange) { exchange.write(answer(200, "OK", "plain")); });
    // The first URL is HTTPS and passes prepare, while the redirect leads to plain HTTP. The scope
    // must therefore be checked again for each hop, before connecting to it.
    const auto insecure = plain.url("/health");
    TestServer server(
        [insecure](Exchange& exchange) {
            exchange.write(answer(301, "Moved Permanently", "", {{"Location", insecure}}));
        },
        tls());
    const auto id = prepare(server.url("/health"));
    auto head = send(id);
    ASSERT_FALSE(head.ok());
    EXPECT_THAT(head.error(), HasSubstr("not allowed"));
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_TRUE(all_released());
}

TEST_F(PageRequestsTest, StopsAfterTwentyRedirects) {
    // Redirects to itself without end, so only the limit can stop it.
    TestServer server(
        [](Exchange& exchange) {
            exchange.write(answer(302, "Found", "", {{"Location", "/again"}}));
        },
        tls());
    const auto id = prepare(server.url("/again"));
    auto head = send(id);
    ASSERT_FALSE(head.ok());
    EXPECT_THAT(head.error(), HasSubstr("redirects"));
    // The first request counts too: a limit of twenty makes 21 requests, and the redirect in the
    // last answer is not followed.
    EXPECT_EQ(server.received().size(), PageRequests::kMaxRedirects + 1);
}

TEST_F(PageRequestsTest, ATransportFailureIsTheCallsError) {
    // The server closes without sending a byte. The wording of the error depends on the transport,
    // so the test asks only that there is one.
    TestServer server([](Exchange& exchange) { exchange.close(); }, tls());
    const auto id = prepare(server.url("/"));
    auto head = send(id);
    ASSERT_FALSE(head.ok());
    EXPECT_FALSE(head.error().empty());
    EXPECT_TRUE(all_released());
}

TEST_F(PageRequestsTest, ForgottenRequestsGoAfterLyingIdle) {
    TestServer server(
        [](Exchange& exchange) {
            exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n");
            exchange.wait_for_client_close(testing::kPatience);
        },
        tls());
    // A request that was prepared but never sent counts as open too, so this one and the unread
    // body below make two.
    prepare(server.url("/never-sent"));
    const auto unread = prepare(server.url("/unread"));
    ASSERT_TRUE(send(unread).ok());
    EXPECT_EQ(requests_->open_requests(), 2u);
    // Nine minutes is below the limit of ten, so the sweep must leave both alone.
    clock_->advance(9min);
    requests_->sweep_idle();
    EXPECT_EQ(requests_->open_requests(), 2u);
    // The idle time is now exactly ten minutes, which is enough: the limit itself already counts
    // as expired.
    clock_->advance(1min);
    requests_->sweep_idle();
    EXPECT_TRUE(all_released());
    EXPECT_FALSE(read(unread).ok());
}

TEST_F(PageRequestsTest, ASecondSendIsRefused) {
    TestServer server([](Exchange& exchange) { exchange.write(answer(204, "No Content", "")); },
                      tls());
    const auto id = prepare(server.url("/"));
    auto head = send(id);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->status, 204);
    // The answer has been received but its body not yet read, so the id is still known and the
    // refusal is about the repeated send.
    auto again = send(id);
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error(), HasSubstr("sent already"));
    // The refused send must not harm the first exchange. A 204 has no body, so the first read is
    // already done and releases the request.
    EXPECT_TRUE(read(id)->done);
    EXPECT_TRUE(all_released());
}

}  // namespace
}  // namespace vyk::plugins::http
