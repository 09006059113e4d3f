// The client against real servers on loopback: what goes on the wire, what comes back.

#include "http/client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/client_test_support.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using ::testing::ElementsAre;
using testing::Exchange;
using ::testing::HasSubstr;
using testing::make_client;
using testing::run;
using testing::TestServer;

// Sends requests to scripted servers on loopback and compares both ends: what the server recorded
// and what the client returned. Most handlers answer with the same bytes whatever was asked, so
// differences in the record come from the client. The tests cover header order and spelling,
// request bodies, connection reuse, empty and large answers, and input that must fail before a
// request goes out. The last two call the reason phrase and form encoding functions directly,
// without a server.
TestServer::Script answer_with(std::string bytes) {
    return [bytes](Exchange& exchange) { exchange.write(bytes); };
}

TEST(Client, RoundTripOverTlsKeepsHeaderOrderBothWays) {
    // The two X-Answer fields differ only in case, to show that neither is merged, dropped or
    // respelled.
    TestServer server(answer_with("HTTP/1.1 201 Made It\r\n"
                                  "X-Answer: one\r\n"
                                  "x-answer: two\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Content-Length: 11\r\n\r\n"
                                  "{\"ok\":true}"),
                      testing::test_certificates().server);
    auto client = make_client({.user_agent = "VYK-Desktop/1.0"});

    ClientRequest request;
    request.method = "POST";
    // Dots, an empty query part and escapes go out exactly as given.
    request.url = server.url("/api/reports/./x/../42?status=active&&q=%2e");
    request.headers.add("Authorization", "Bearer secret-token");
    request.headers.add("Accept", "application/json");
    request.headers.add("X-Request-Timestamp", "1700000000");
    // libcurl takes a header line with nothing after the colon as a wish to remove that header, so
    // an empty value needs its own treatment to be sent.
    request.headers.add("X-Empty", "");
    // Must replace the form type that libcurl gives a POST by default, not join it.
    request.headers.add("Content-Type", "application/vnd.test+json");
    request.body = std::string("{\"a\":1}");
    auto response = run(client->fetch(std::move(request)));

    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->reason, "Made It");
    EXPECT_EQ(response->body, "{\"ok\":true}");
    // Lookup ignores case and returns the first of several matches, "one"; the second is reached
    // only through fields().
    EXPECT_EQ(response->headers.get("X-ANSWER"), "one");
    EXPECT_EQ(response->headers.get("content-type"), "application/json");
    ASSERT_EQ(response->headers.size(), 4u);
    EXPECT_EQ(response->headers.fields()[1].first, "x-answer");
    EXPECT_EQ(response->headers.fields()[1].second, "two");
    EXPECT_EQ(response->url, server.url("/api/reports/./x/../42?status=active&&q=%2e"));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/reports/./x/../42?status=active&&q=%2e");
    // Host and User-Agent lead, the caller's headers follow in the order they were added, and
    // Content-Length comes last.
    EXPECT_THAT(received[0].header_names(),
                ElementsAre("Host", "User-Agent", "Authorization", "Accept", "X-Request-Timestamp",
                            "X-Empty", "Content-Type", "Content-Length"));
    EXPECT_EQ(received[0].header("User-Agent"), "VYK-Desktop/1.0");
    EXPECT_EQ(received[0].header("X-Empty"), "");
    EXPECT_EQ(received[0].header("Content-Type"), "application/vnd.test+json");
    EXPECT_EQ(received[0].body, "{\"a\":1}");
}

TEST(Client, SendsNoHeaderItWasNotAskedFor) {
    // Bodies of every method, with and without a Content-Type of the caller's.
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::vector<std::string> names;
    };
    // Each list of names is complete, so an Accept, Expect or Content-Type that libcurl adds by
    // itself fails the case. The body of 2 << 20 = 2097152 bytes is large enough for libcurl to
    // want Expect: 100-continue. A POST without a body still states its length.
    const std::vector<Case> cases = {
        {"GET", std::nullopt, {"Host"}},
        {"DELETE", std::nullopt, {"Host"}},
        {"POST", std::nullopt, {"Host", "Content-Length"}},
        {"POST", std::string(2 << 20, 'x'), {"Host", "Content-Length"}},
        {"PUT", std::string("abc"), {"Host", "Content-Length"}},
        {"PATCH", std::string("abc"), {"Host", "Content-Length"}},
    };
    TestServer server(answer_with(answer(204, "No Content", "")));
    auto client = make_client();
    for (const auto& c : cases) {
        ClientRequest request = testing::get(server.url("/x"));
        request.method = c.method;
        // Left unset where the case has none, so that a request with no body is tested and not one
        // with an empty string.
        if (c.body) {
            request.body = *c.body;
        }
        auto response = run(client->fetch(std::move(request)));
        ASSERT_TRUE(response.ok()) << c.method << ": " << response.error().message;
        EXPECT_EQ(response->status, 204);
        // The requests run one after another, so the last one recorded belongs to this case.
        const auto last = server.received().back();
        EXPECT_EQ(last.method, c.method);
        EXPECT_EQ(last.header_names(), c.names) << c.method;
        EXPECT_EQ(last.body, c.body.value_or("")) << c.method;
    }
}

TEST(Client, PostsAFormEncodedBody) {
    TestServer server(answer_with(answer(200, "OK", "{}")));
    auto client = make_client();
    ClientRequest request = testing::get(server.url("/oauth2/v2.0/token"));
    request.method = "POST";
    // Given a Form instead of a string, the client encodes the fields in order and sets the
    // Content-Type itself. In the code value "/", "=", "&", "+" and "*" are escaped while "~"
    // stays, giving a%2Fb%3Dc%26d%2Be~f%2A.
    request.body = Form{{{"client_id", "app id"},
                         {"grant_type", "authorization_code"},
                         {"code", "a/b=c&d+e~f*"},
                         {"redirect_uri", "http://localhost:5123"}}};
    auto response = run(client->fetch(std::move(request)));
    ASSERT_TRUE(response.ok()) << response.error().message;

    const auto received = server.received().at(0);
    EXPECT_EQ(received.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(received.header("User-Agent").has_value());
    EXPECT_EQ(received.body,
              "client_id=app+id&grant_type=authorization_code&code=a%2Fb%3Dc%26d%2Be~f%2A"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A5123");
}

TEST(Client, ReusesItsConnectionForLaterRequests) {
    TestServer server(answer_with(answer(200, "OK", "fine")), testing::test_certificates().server);
    auto client = make_client();
    // Connections are kept per worker thread, so the three requests are made from one task.
    auto bodies = run([&]() -> runtime::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        for (int i = 0; i < 3; ++i) {
            // Each answer is read to its end before the next request starts, which leaves the
            // connection free to be used again.
            auto response = co_await client->fetch(testing::get(server.url("/again")));
            // A failure puts its message in the list, so the comparison below shows what went
            // wrong.
            seen.push_back(response.ok() ? response->body : response.error().message);
        }
        co_return seen;
    }());
    EXPECT_EQ(bodies, (std::vector<std::string>{"fine", "fine", "fine"}));
    EXPECT_EQ(server.connections(), 1);
}

TEST(Client, EmptyBodiesEndAtOnce) {
    TestServer server([](Exchange& exchange) {
        // An answer to HEAD may announce a length but carries no body. A client that waited for
        // the 99 bytes would run into the time limit.
        exchange.write(exchange.request.method == "HEAD"
                           ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n")
                           : answer(204, "No Content", ""));
    });
    auto client = make_client();
    for (const std::string method : {"HEAD", "GET"}) {
        ClientRequest request = testing::get(server.url("/"));
        request.method = method;
        auto response = run(client->fetch(std::move(request)));
        ASSERT_TRUE(response.ok()) << method << ": " << response.error().message;
        EXPECT_EQ(response->body, "");
    }
}

TEST(Client, LargeBodiesArriveWhole) {
    // More than the reader's buffer: the transfer waits for the reader and goes on.
    std::string big(5 << 20, '\0');
    // The letters repeat every 26 bytes, which does not divide a power of two: a block of 16384
    // bytes lost or doubled would shift the rest by 4 letters and show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    TestServer server(answer_with(answer(200, "OK", big)), testing::test_certificates().server);
    auto client = make_client();
    auto response = run(client->fetch(testing::get(server.url("/big"))));
    ASSERT_TRUE(response.ok()) << response.error().message;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of 5 MiB on a
    // mismatch.
    EXPECT_TRUE(response->body == big);
}

TEST(Client, RefusesHeadersThatWouldChangeTheRequest) {
    TestServer server(answer_with(answer(200, "OK", "")));
    auto client = make_client();
    // A line break in a value would begin a header of its own. The value with a zero byte is built
    // with its length, 3, because the literal alone would end at the zero and leave a valid "a".
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"X-Token", "secret\r\nX-Injected: 1"},
        {"X-Token", std::string("a\0b", 3)},
        {"Bad Name", "v"},
        {"", "v"},
    };
    for (const auto& [name, value] : bad) {
        ClientRequest request = testing::get(server.url("/"));
        request.headers.add(name, value);
        auto response = run(client->send(std::move(request)));
        ASSERT_FALSE(response.ok()) << name;
        EXPECT_EQ(response.error().kind, ClientErrorKind::invalid_request);
        // A header value may be a credential, so the message must not repeat it.
        EXPECT_THAT(response.error().message, ::testing::Not(HasSubstr("secret")));
    }
    ClientRequest bad_method = testing::get(server.url("/"));
    // The space would end the method early in the request line and put a target of the caller's
    // making after it.
    bad_method.method = "GET /evil";
    EXPECT_EQ(run(client->send(std::move(bad_method))).error().kind,
              ClientErrorKind::invalid_request);
    // The refusals come before anything is sent; an error after sending would leave a request
    // recorded here.
    EXPECT_TRUE(server.received().empty());
}

TEST(Client, UnusableUrlsFailWithTheLibrarysDescription) {
    auto client = make_client();
    // The last two are well formed, but libcurl knows these schemes as well, so the client has to
    // limit itself to HTTP.
    for (const std::string url :
         {"http://", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        auto response = run(client->send(testing::get(url)));
        ASSERT_FALSE(response.ok()) << url;
        EXPECT_FALSE(response.error().message.empty()) << url;
        // The exact kind is left open; it must only not be a failure that came from waiting.
        EXPECT_NE(response.error().kind, ClientErrorKind::timed_out) << url;
    }
}

TEST(Client, ReasonPhrases) {
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(418), "418 I'm a teapot");
    EXPECT_EQ(status_with_reason(502), "502 Bad Gateway");
    // A number without a known phrase keeps its digits and gets a placeholder; 299 does not borrow
    // the phrase of 200.
    EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
    EXPECT_EQ(status_with_reason(999), "999 <unknown status code>");
}

TEST(Client, FormEncoding) {
    EXPECT_EQ(form_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(form_encode("a b"), "a+b");
    // A literal plus has to be escaped, since a bare one stands for a space.
    EXPECT_EQ(form_encode("+&=%*!"), "%2B%26%3D%25%2A%21");
    // Escaping works byte by byte with capital hex digits, so this one character of two UTF-8
    // bytes becomes two escapes.
    EXPECT_EQ(form_encode("\xc3\xa9"), "%C3%A9");
    EXPECT_EQ(encode_form({}), "");
    // An empty name or value keeps its "=", so the pair is not lost.
    EXPECT_EQ(encode_form({{"k", ""}, {"", "v"}}), "k=&=v");
}

}  // namespace
}  // namespace vyk::http
