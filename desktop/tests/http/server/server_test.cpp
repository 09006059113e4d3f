// The server over real loopback sockets, with libcurl for HTTP/1.1 and HTTP/2 by prior
// knowledge: routing, HEAD, 404/405, wildcard routes, bodies read on demand, layers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/server/body_limit.hpp"
#include "http/server/cors.hpp"
#include "http/server/server_routes.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

using testing::FetchCall;
using ::testing::HasSubstr;
using testing::LoopbackServer;

// Runs every TEST_P below once per protocol: the parameter is false for HTTP/1.1 and true for
// HTTP/2.
class ServerProtocols : public ::testing::TestWithParam<bool> {
  protected:
    // Sends one request over the protocol under test. The version check (11 for HTTP/1.1, 2 for
    // HTTP/2) keeps a silent fallback to the other protocol from passing. The checks are
    // non-fatal, so the reply comes back even when they fail.
    testing::FetchReply call(std::string method, std::string path,
                             std::optional<std::string> body = std::nullopt,
                             std::vector<std::string> headers = {}) {
        FetchCall call{std::move(method), server.url(path), std::move(headers), std::move(body),
                       GetParam()};
        auto reply = testing::fetch(call);
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.version, GetParam() ? 2 : 11);
        return reply;
    }

    // Must stay declared before the server: the server's initializer calls routes.build(), and
    // reverse destruction order ends the server while the counters its handlers point to still
    // exist.
    testing::ServerTestRoutes routes;
    LoopbackServer server{routes.build()};
};

INSTANTIATE_TEST_SUITE_P(Http, ServerProtocols, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "http2" : "http1"; });

TEST_P(ServerProtocols, RoutesExactPathsAndAnswersUnknownOnesWithEmpty404) {
    auto hello = call("GET", "/hello");
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "hello");
    EXPECT_EQ(hello.header("content-type"), "text/plain; charset=utf-8");

    // Paths match byte for byte: a trailing slash, another case, a mere prefix or an encoded
    // letter (%68 is "h") each miss the route.
    for (const char* path : {"/hello/", "/HELLO", "/hell", "/nothing", "/%68ello"}) {
        auto missing = call("GET", path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.body, "") << path;
    }
    // The query takes no part in matching.
    EXPECT_EQ(call("GET", "/hello?x=1").body, "hello");
}

TEST_P(ServerProtocols, WrongMethodIs405WithAllowAndHeadUsesGetWithoutBody) {
    auto wrong = call("DELETE", "/hello");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.body, "");
    // HEAD is announced although the route registers only GET, because a GET route answers HEAD
    // too.
    EXPECT_EQ(wrong.header("allow"), "GET,HEAD");

    auto wrong_wildcard = call("PATCH", "/items/7");
    EXPECT_EQ(wrong_wildcard.status, 405);
    // HEAD comes right after GET here as well, ahead of the registered POST.
    EXPECT_EQ(wrong_wildcard.header("allow"), "GET,HEAD,POST");

    auto head = call("HEAD", "/hello");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD reports the length GET would have sent, the 5 bytes of "hello", while the body stays
    // empty.
    EXPECT_EQ(head.header("content-length"), "5");
}

TEST_P(ServerProtocols, WildcardNeedsOneMoreByteAndKeepsTheRestRaw) {
    // The wildcard takes further slashes and leaves %2F undecoded, so a handler can tell an
    // encoded slash from a separator; the query is cut off.
    EXPECT_EQ(call("GET", "/items/a/b%2Fc?q=1").body, "rest=a/b%2Fc");
    EXPECT_EQ(call("POST", "/items/x", "").body, "rest=x");
    EXPECT_EQ(call("GET", "/items/").status, 404);
    EXPECT_EQ(call("GET", "/items").status, 404);
}

TEST_P(ServerProtocols, RequestCarriesTargetQueryHeadersAndClientAddress) {
    // The same header is sent twice in different case, to show that names compare without regard
    // to case and that the first value leads.
    auto info = call("GET", "/info?b=2&a=1&&", std::nullopt, {"X-Twice: first", "x-twice: second"});
    EXPECT_THAT(info.body, HasSubstr("method=GET\n"));
    EXPECT_THAT(info.body, HasSubstr("target=/info?b=2&a=1&&\n"));
    EXPECT_THAT(info.body, HasSubstr("path=/info\n"));
    EXPECT_THAT(info.body, HasSubstr("query=b=2&a=1&&\n"));
    EXPECT_THAT(info.body, HasSubstr("client=127.0.0.1\n"));
    EXPECT_THAT(info.body, HasSubstr("x-twice=first"));
    // Without a question mark there is no query at all; a bare one gives an empty query. Handlers
    // can tell the two apart.
    EXPECT_THAT(call("GET", "/info").body, HasSubstr("query=<none>\n"));
    EXPECT_THAT(call("GET", "/info?").body, HasSubstr("query=\n"));
}

TEST_P(ServerProtocols, HostHeaderOnlyOverHttp1WhileHttp2CarriesItAsAuthority) {
    auto info = call("GET", "/info");
    // HTTP/2 carries the host in its :authority pseudo-header, and the server does not turn that
    // into a Host header for handlers.
    if (GetParam()) {
        EXPECT_THAT(info.body, HasSubstr("host=<none>\n"));
    } else {
        EXPECT_THAT(info.body, HasSubstr("host=127.0.0.1:" + std::to_string(server.port())));
    }
}

TEST_P(ServerProtocols, BodyIsReadOnDemandUnderTheHandlersLimit) {
    std::string body(50'000, 'b');
    auto echoed = call("POST", "/echo", body);
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body, body);

    // One byte over the 100,000 that the /echo handler passes to read_body; the handler sends the
    // error's message back as the body.
    auto too_large = call("POST", "/echo", std::string(100'001, 'x'));
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(too_large.body, "length limit exceeded");

    // The connection stays usable after an unread body (HTTP/1.1 closes and curl reconnects).
    EXPECT_EQ(call("POST", "/unread", std::string(70'000, 'u')).body, "ignored");
    EXPECT_EQ(call("GET", "/hello").body, "hello");
}

TEST(Server, ChunkedBodyOverTheLimitIsTooLarge) {
    testing::ServerTestRoutes routes;
    LoopbackServer server(routes.build());
    // A chunked request declares no total length, so the excess can only be noticed while the body
    // is being read.
    auto reply = testing::fetch(FetchCall{
        "POST", server.url("/echo"), {"Transfer-Encoding: chunked"}, std::string(100'001, 'c')});
    EXPECT_EQ(reply.status, 413);
    auto fits = testing::fetch(
        FetchCall{"POST", server.url("/echo"), {"Transfer-Encoding: chunked"}, "small"});
    EXPECT_EQ(fits.body, "small");
}

TEST(Server, UnreadBodyClosesTheConnectionAfterTheAnswer) {
    testing::ServerTestRoutes routes;
    LoopbackServer server(routes.build());
    // The bytes of the unread body must not be taken for a second request.
    std::string received =
        testing::raw_exchange(server.port(),
                              "POST /unread HTTP/1.1\r\nHost: a\r\nContent-Length: 34\r\n\r\n"
                              "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_THAT(received, HasSubstr("ignored"));
    // An answer of "hello" would mean that the server had parsed the body's bytes as a request of
    // their own.
    EXPECT_THAT(received, ::testing::Not(HasSubstr("hello")));
    EXPECT_THAT(received, HasSubstr("Connection: close"));
}

// The last request asks for Connection: close, so the exchange ends with its answer and not with a
// time limit.
TEST(Server, KeepAliveServesPipelinedRequestsInOrder) {
    testing::ServerTestRoutes routes;
    LoopbackServer server(routes.build());
    std::string received =
        testing::raw_exchange(server.port(),
                              "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"
                              "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
                              "GET /items/z HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto hello = received.find("hello");
    auto abc = received.find("abc");
    auto rest = received.find("rest=z");
    // These have to be fatal: npos is the largest value, so a missing last answer would still pass
    // the order checks below.
    ASSERT_NE(hello, std::string::npos);
    ASSERT_NE(abc, std::string::npos);
    ASSERT_NE(rest, std::string::npos);
    EXPECT_LT(hello, abc);
    EXPECT_LT(abc, rest);
}

TEST(Server, LayersWrapRoutesAnd404OutermostFirstAndMayAnswerThemselves) {
    auto router = std::make_shared<Router>();
    router->route("/hello", {"GET"}, [](Request&) -> runtime::Task<Response> {
        co_return Response::text(200, "hello");
    });
    // The coroutine reads tag from the closure, not from its own frame, so the closure has to live
    // until the coroutine has finished.
    auto tagging = [](std::string tag) {
        return [tag](Request& request, const Next& next) -> runtime::Task<Response> {
            // Returning without calling next skips the inner layers and the route.
            if (request.header("x-stop") == tag) {
                co_return Response::text(418, "stopped by " + tag);
            }
            Response response = co_await next(request);
            response.headers.add("x-trace", tag);
            co_return response;
        };
    };
    // The layer added last is the outermost: a request passes outer, then inner, then the route,
    // and each layer adds its tag on the way back.
    router->layer(tagging("inner"));
    router->layer(tagging("outer"));
    LoopbackServer server(router);

    auto hello = testing::fetch(FetchCall{"GET", server.url("/hello")});
    // Answers pass back out from the inner layer to the outer one.
    std::vector<std::string> trace;
    for (const auto& [name, value] : hello.headers) {
        if (name == "x-trace") {
            trace.push_back(value);
        }
    }
    EXPECT_THAT(trace, ::testing::ElementsAre("inner", "outer"));

    auto missing = testing::fetch(FetchCall{"GET", server.url("/none")});
    EXPECT_EQ(missing.status, 404);
    // Layers also wrap the answer for a path that no route matches.
    EXPECT_TRUE(missing.header("x-trace"));

    auto stopped = testing::fetch(FetchCall{"GET", server.url("/hello"), {"x-stop: outer"}});
    EXPECT_EQ(stopped.status, 418);
    EXPECT_EQ(stopped.body, "stopped by outer");
    // The outer layer stopped the request itself, so neither layer reached the line that adds
    // x-trace.
    EXPECT_FALSE(stopped.header("x-trace"));
}

TEST(Server, BodyLimitLayerRefusesADeclaredLengthAndCapsReads) {
    auto router = std::make_shared<Router>();
    router->route("/read", {"POST"}, [](Request& request) -> runtime::Task<Response> {
        // No limit is passed here, so the cap of 10 bytes comes from the layer.
        auto body = co_await request.read_body();
        // The "read: " prefix shows who refused: with it the handler's read failed, without it the
        // layer answered before the handler ran.
        co_return body
            ? Response::text(200, std::to_string(body->size()))
            : Response::text(body.error().too_large() ? 413 : 400, "read: " + body.error().message);
    });
    router->layer(body_limit_layer(10));
    LoopbackServer server(router);

    // Declared too long: answered before any byte of the body is read.
    std::string declared = testing::raw_exchange(
        server.port(), "POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n");
    EXPECT_THAT(declared, HasSubstr("HTTP/1.1 413"));
    // The blank line directly before the message proves that the body starts there, without the
    // handler's prefix.
    EXPECT_THAT(declared, HasSubstr("\r\n\r\nlength limit exceeded"));

    // Exactly 10 bytes are still admitted.
    EXPECT_EQ(testing::fetch(FetchCall{"POST", server.url("/read"), {}, "0123456789"}).body, "10");
    // Eleven bytes with no declared length get past the layer's first check and fail in the
    // handler's read instead.
    auto chunked = testing::fetch(
        FetchCall{"POST", server.url("/read"), {"Transfer-Encoding: chunked"}, "0123456789A"});
    EXPECT_EQ(chunked.status, 413);
    EXPECT_EQ(chunked.body, "read: length limit exceeded");
    auto http2 = testing::fetch(FetchCall{"POST", server.url("/read"), {}, "0123456789A", true});
    EXPECT_EQ(http2.status, 413);
    // Over HTTP/2 the same 11 bytes are refused by the layer itself, as the missing prefix shows.
    EXPECT_EQ(http2.body, "length limit exceeded");
}

TEST(Server, CorsLayerEchoesAdmittedOriginsAndAnswersOptions) {
    auto router = std::make_shared<Router>();
    router->route("/hello", {"GET"}, [](Request&) -> runtime::Task<Response> {
        co_return Response::text(200, "hello");
    });
    // The lists are, in order, the methods and headers allowed in answers to OPTIONS, and the Vary
    // names sent with every answer checked here.
    router->layer(
        cors_layer(CorsConfig{[](std::string_view origin) { return origin == "http://ok"; },
                              {"GET", "POST"},
                              {"content-type", "x-a"},
                              {"origin", "x-b"}}));
    LoopbackServer server(router);

    auto admitted = testing::fetch(FetchCall{"GET", server.url("/hello"), {"Origin: http://ok"}});
    EXPECT_EQ(admitted.header("access-control-allow-origin"), "http://ok");
    EXPECT_EQ(admitted.header("vary"), "origin, x-b");
    // The method list belongs to the OPTIONS answer only.
    EXPECT_FALSE(admitted.header("access-control-allow-methods"));

    auto foreign = testing::fetch(FetchCall{"GET", server.url("/hello"), {"Origin: http://no"}});
    EXPECT_EQ(foreign.status, 200);
    EXPECT_FALSE(foreign.header("access-control-allow-origin"));
    // Vary is sent to foreign origins too, since a cache could otherwise hand an answer made for
    // one origin to another.
    EXPECT_EQ(foreign.header("vary"), "origin, x-b");

    // Any path, routed or not.
    auto preflight =
        testing::fetch(FetchCall{"OPTIONS", server.url("/unrouted"), {"Origin: http://ok"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://ok");
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET,POST");
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "content-type,x-a");
    EXPECT_FALSE(preflight.header("access-control-allow-credentials"));
}

TEST(Server, ThrowingHandlerAnswers500AndServingGoesOn) {
    auto router = std::make_shared<Router>();
    router->route("/throw", {"GET"}, [](Request&) -> runtime::Task<Response> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the exception surfaces when the
        // task is awaited and not at the call.
        co_return Response::empty(200);
    });
    LoopbackServer server(router);
    // The second round also shows that the server outlived the first exception.
    for (bool http2 : {false, true}) {
        EXPECT_EQ(testing::fetch(FetchCall{"GET", server.url("/throw"), {}, {}, http2}).status,
                  500);
    }
}

}  // namespace
}  // namespace vyk::http
