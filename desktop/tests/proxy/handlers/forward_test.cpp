// Forwarding over real sockets: a paired app's signed requests pass the signed-request check
// and the forwarding handler and reach a scripted upstream built on the project's server.

#include "proxy/handlers/forward.hpp"

#include <gtest/gtest.h>

#include "commands/credential_commands.hpp"
#include "korva/clients.hpp"
#include "logging/log.hpp"
#include "proxy/handlers/forward_upstream.hpp"
#include "proxy/layers/signed_request.hpp"
#include "support/http_fetch.hpp"
#include "support/patience.hpp"
#include "support/run_task.hpp"
#include "support/signing.hpp"

namespace vyk::proxy {
namespace {

using namespace std::chrono_literals;
using forward_testing::Upstream;
using forward_testing::UpstreamAnswer;
using testing::AppIdentity;
using testing::FetchCall;
using testing::FetchReply;

// The log target is compared as a whole by `logged_starting_with`, so it must match the proxy's
// own target exactly.
constexpr const char* kTarget = "vyk_app::proxy::handlers::proxy";
constexpr const char* kToken = "bearer-token-1234";

TEST(AllowList, PathsAsATable) {
    struct Case {
        const char* path;
        bool allowed;
    };
    // Routes are either exact, such as "/api/health", where even a trailing slash is refused, or
    // prefixes such as "/api/reports/", which need something after them. The query is cut off
    // first: "/api/health?x=1" passes, while "/api/reports/?x" is left with the bare prefix and
    // fails. Two dots in a row are refused even inside a name, as in "a..b", and "%2e" counts as a
    // dot in either case. Single dots within a name, as in "v1.2", are fine, and so is an encoded
    // slash with no dot segment beside it.
    const Case cases[] = {
        {"/api/health", true},
        {"/api/pipelines", true},
        {"/vyk/app/discover", true},
        {"/vyk/app/query", true},
        {"/api/ai/agent/edit-data-sync", true},
        {"/api/health?x=1", true},
        {"/api/pipelines/abc/run", true},
        {"/api/reports/42", true},
        {"/api/secrets/a/b", true},
        {"/api/data-syncs/7", true},
        {"/api/health/", false},
        {"/API/health", false},
        {"/api/users", false},
        {"/api/reports/", false},
        {"/api/reports/?x", false},
        {"/api/reports/../users", false},
        {"/api/reports/a..b", false},
        {"/api/reports/%2E%2E/users", false},
        {"/api/reports/%2e%2e/users", false},
        {"/api/reports/%2e", false},
        {"/api/reports/.%2E/x", false},
        {"/api/reports/x/%2E./y", false},
        {"/api/pipelines/..", false},
        {"/api/secrets/..%2fadmin", false},
        // A "." segment is resolved away by the server: "/api/secrets/." is the bare prefix.
        {"/api/secrets/.", false},
        {"/api/secrets/./list", false},
        {"/api/reports/42/.", false},
        {"/api/reports/a/./b", false},
        // So is one that a backslash or an encoded separator ends: some servers read those as
        // slashes.
        {"/api/secrets/.\\.", false},
        {"/api/secrets/.%5c.", false},
        {"/api/secrets/.%2F.", false},
        {"/api/reports/x\\..\\..\\users", false},
        {"/api/reports/a%2Fb", true},
        {"/api/reports/a\\b", true},
        {"/api/reports/.hidden", true},
        {"/api/reports/v1.2", true},
        {"/vyk/app/other", false},
        {"/vyk/app/", false},
        {"/api/whoami2", false},
        {"", false},
        {"/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_route_allowed(c.path), c.allowed) << c.path;
    }
}

// The proxy's own time limit, far beyond any exchange here however slow the run; the fixture
// below shortens it for the one test of a server slower than the limit.
class Forward : public ::testing::Test {
  protected:
    // Members are built in declaration order: the clock before the state that reads it, and the
    // state and client before the server whose handlers use them. The server must stay below those
    // in the class. Derived fixtures change only the client settings or the number of worker
    // loops.
    explicit Forward(http::ClientSettings settings = korva::proxy_client_settings(),
                     unsigned workers = 2)
        : clock_(std::make_shared<runtime::ManualClock>()),
          state_(std::make_shared<ProxyState>(clock_)),
          client_(settings),
          server_(router(), {}, runtime::real_sleeper(), workers) {
        // Time stands still at 1,700,000,000 seconds. Requests are signed with the state's own
        // time, so however slowly a test runs the timestamps don't age, and the header sent
        // upstream can be compared with an exact value. The clock is set before pairing, so that
        // the pairing happens at this time too.
        clock_->set_wall(std::chrono::system_clock::from_time_t(1'700'000'000));
        app_ = pair("i-1");
    }

    std::shared_ptr<const http::Router> router() {
        auto router = std::make_shared<http::Router>();
        // Both routes share one handler, which reads the fixture's members on each request;
        // credentials set after the server has started therefore take effect at once.
        auto handler = [this](http::Request& request) {
            return proxy_request_with(state_, client_, request);
        };
        router->route("/api/*path", {"GET", "POST", "PUT", "DELETE", "PATCH"}, handler);
        router->route("/vyk/app/*path", {"GET", "POST", "PUT", "DELETE"}, handler);
        // The layer shares the state with the handlers, so it can check signatures against the
        // secrets that `pair` stored there.
        router->layer(signed_request_layer(state_));
        return router;
    }

    // The steps depend on each other: creating the pairing yields the code, approving that code
    // readies the credentials, and taking them by instance hands over the token and secret that
    // later requests are signed with.
    AppIdentity pair(const std::string& instance) {
        auto created = run_task(state_->create_pairing("Excel", instance));
        auto app_id = run_task(state_->approve_pending_pairing(created.pairing_code));
        auto credentials = run_task(state_->take_approved_credentials(instance));
        return {credentials->app_id, credentials->local_token, credentials->signing_secret};
    }

    void sign_in(const std::string& base_url) {
        ASSERT_TRUE(run_task(commands::set_korva_auth(*state_, kToken, base_url)).ok());
    }

    // By default no content type is sent: a header line that ends in a bare colon leaves the
    // header out. A test that needs one passes its own line in place of this default.
    FetchReply send(const std::string& method, const std::string& target,
                    std::optional<std::string> body = std::nullopt,
                    std::vector<std::string> extra = {"Content-Type:"}) {
        return send_on(fetcher_, method, target, std::move(body), std::move(extra));
    }

    // On the app connection that `fetcher` keeps (a new fetcher opens a new one).
    FetchReply send_on(testing::Fetcher& fetcher, const std::string& method,
                       const std::string& target, std::optional<std::string> body = std::nullopt,
                       std::vector<std::string> extra = {"Content-Type:"}) {
        std::vector<std::string> lines = std::move(extra);
        lines.push_back("Accept:");
        // The signature covers the method, the target with its query, the body and the time, so
        // these must be the very values sent below. A missing body is signed as an empty one.
        for (const auto& [name, value] :
             testing::sign_request(app_, method, target, body.value_or(""),
                                   std::to_string(state_->now_unix_secs()))) {
            lines.push_back(name + ": " + value);
        }
        // The body is passed on as an optional, so a request without a body stays distinct from
        // one with an empty body, although both are signed alike.
        return fetcher.fetch(FetchCall(method, server_.url(target), lines, body));
    }

    std::uint64_t request_count() {
        auto apps = run_task(state_->list_connected_apps());
        // Index 0 is the one app that the constructor paired; a test that pairs another would have
        // to choose by app id instead.
        return apps.at(0).request_count;
    }

    std::shared_ptr<runtime::ManualClock> clock_;
    std::shared_ptr<ProxyState> state_;
    http::SharedClient client_;
    testing::LoopbackServer server_;
    testing::Fetcher fetcher_;
    AppIdentity app_;
    Upstream upstream_;
};

TEST_F(Forward, SignedRequestReachesTheServerWithTheTokenAndComesBackByteForByte) {
    // The trailing slashes must be dropped when the target is appended, or the target and the
    // "Proxying to" line checked below would contain extra ones.
    sign_in(upstream_.base_url() + "///");
    // The last byte is not valid UTF-8 and the one before it is a control character, so any pass
    // through text decoding on the way back would alter the body.
    const std::string answer_body = "{\"items\":[1,2,3]}\n\x01\xff";
    upstream_.answer(
        {201, {{"Content-Type", "application/vnd.korva+json"}, {"X-Other", "no"}}, answer_body});
    log::Capture capture;

    // The content type is to be carried over with its charset, while the app's other header must
    // stop at the proxy.
    const auto reply = send("POST", "/api/reports?status=active&page=2", "{\"a\": 1}",
                            {"Content-Type: application/json; charset=utf-8", "X-Secret: s"});
    EXPECT_EQ(reply.status, 201) << reply.error;
    EXPECT_EQ(reply.body, answer_body);
    EXPECT_EQ(reply.header("content-type"), "application/vnd.korva+json");
    EXPECT_FALSE(reply.header("x-other"));

    const auto received = upstream_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/reports?status=active&page=2");
    EXPECT_EQ(received[0].body, "{\"a\": 1}");
    std::vector<std::string> names;
    for (const auto& [name, value] : received[0].headers.fields()) {
        names.push_back(name);
    }
    // Only the proxy's own headers, in order, after what HTTP itself needs.
    const std::vector<std::string> ours{"Authorization", "Accept", "X-Request-Timestamp",
                                        "Content-Type"};
    // Names outside the list, such as Host, are skipped, so they may stand anywhere. The
    // comparison then fails if one of the four is missing, sent twice, out of order or spelled in
    // another case.
    std::vector<std::string> seen;
    for (const auto& name : names) {
        if (std::find(ours.begin(), ours.end(), name) != ours.end()) {
            seen.push_back(name);
        }
    }
    EXPECT_EQ(seen, ours);
    EXPECT_EQ(received[0].headers.get("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(received[0].headers.get("accept"), "application/json");
    EXPECT_EQ(received[0].headers.get("x-request-timestamp"), "1700000000");
    EXPECT_EQ(received[0].headers.get("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(received[0].headers.get("user-agent"), "VYK-Desktop/1.0");
    EXPECT_FALSE(received[0].headers.contains("x-secret"));
    // The headers that identify and sign the app's request are meant for the proxy alone and must
    // not travel on to the server.
    EXPECT_FALSE(received[0].headers.contains("x-app-id"));
    EXPECT_FALSE(received[0].headers.contains("x-request-signature"));

    // One forwarded request raises the count by two. The table of refusals below shows the split:
    // a route that is not allowed adds one, and a request that gets past the allow list adds two.
    EXPECT_EQ(request_count(), 2u);
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget,
                                 "Proxy request: POST /api/reports?status=active&page=2"));
    EXPECT_TRUE(capture.contains(
        log::Level::Info, kTarget,
        "Proxying to: " + upstream_.base_url() + "/api/reports?status=active&page=2"));
    // The size logged is that of the answer's body in bytes, here 18 with the newline and the two
    // bytes after it.
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget,
                                 "Proxy response: 201 Created (" +
                                     std::to_string(answer_body.size()) +
                                     " bytes, content-type: application/vnd.korva+json)"));
    EXPECT_FALSE(capture.any_message_contains(kToken));
    // The body of the request must stay out of the log just as the token does.
    EXPECT_FALSE(capture.any_message_contains("{\"a\": 1}"));
}

TEST_F(Forward, BodiesAndContentTypesByMethod) {
    sign_in(upstream_.base_url());
    // With no type from the server, the reply to the app falls back to "application/json", which
    // the first call checks.
    upstream_.answer({200, {}, "x"});  // no Content-Type from the server

    // A body sent with GET is accepted from the app but not forwarded, and no content type goes
    // with it; DELETE below behaves the same way.
    auto reply = send("GET", "/api/health", "hello");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    reply = send("POST", "/api/execute", std::nullopt);
    EXPECT_EQ(reply.status, 200);
    // The semicolon form sends the header with an empty value. The proxy must keep that value as
    // it is; its default applies only when the header is absent, as in the call before.
    reply = send("POST", "/api/execute", "", {"Content-Type;"});
    EXPECT_EQ(reply.status, 200);
    reply = send("DELETE", "/api/reports/7", "body");
    reply = send("PATCH", "/api/reports/7", "p", {"Content-Type: text/plain"});
    EXPECT_EQ(reply.status, 200);

    const auto received = upstream_.received();
    // The entries follow the order of the calls above, so the ASSERT on five protects the indexing
    // and also shows that the DELETE was forwarded.
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].body, "");
    EXPECT_FALSE(received[0].headers.contains("content-type"));
    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].body, "");
    EXPECT_EQ(received[1].headers.get("content-type"), "application/json");
    EXPECT_EQ(received[2].headers.get("content-type"), "");
    EXPECT_EQ(received[3].method, "DELETE");
    EXPECT_EQ(received[3].body, "");
    EXPECT_FALSE(received[3].headers.contains("content-type"));
    EXPECT_EQ(received[4].method, "PATCH");
    EXPECT_EQ(received[4].body, "p");
    EXPECT_EQ(received[4].headers.get("content-type"), "text/plain");
}

TEST_F(Forward, BareQuestionMarkIsSentAsReceived) {
    sign_in(upstream_.base_url() + "/");
    // The request is written by hand so that the lone question mark goes out exactly as it stands.
    // The signature is made over the same target; signing it without the mark would not match the
    // request line.
    std::string raw = "GET /api/reports? HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const auto& [name, value] : testing::sign_request(
             app_, "GET", "/api/reports?", "", std::to_string(state_->now_unix_secs()))) {
        raw += name + ": " + value + "\r\n";
    }
    // The added blank line ends the header block, without which the server would go on waiting for
    // more headers.
    EXPECT_EQ(testing::raw_exchange(server_.port(), raw + "\r\n").rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_EQ(upstream_.received().size(), 1u);
    EXPECT_EQ(upstream_.received()[0].target, "/api/reports?");
}

// Whether the proxy logged a message at this level that starts with the text.
bool logged_starting_with(const log::Capture& capture, log::Level level, std::string_view start) {
    for (const auto& record : capture.records()) {
        // Level and target must both match. Only the start of the message is compared, since what
        // follows, such as the transport's error text, may vary.
        if (record.level == level && record.target == kTarget &&
            record.message.starts_with(start)) {
            return true;
        }
    }
    return false;
}

TEST_F(Forward, RefusalsAndFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string method;
        std::string target;
        long status;
        std::string body;
        log::Level level;
        std::string log;
        std::uint64_t count;  // added to request_count
    };
    const std::string html(600, 'h');
    const std::string html_error =
        "Korva API returned HTML instead of JSON. Check if the korva URL points to the API "
        "server, not the frontend.";
    // The rows also fix the order of the checks. The disallowed routes have no credentials either,
    // yet get 403 and not 503, so the allow list comes first, then the token, then the base URL.
    // Each failure has two texts: a general one for the app and a more detailed one for the log.
    // For HTML, the 600-byte page is longer than the 500 bytes the log previews.
    const Case cases[] = {
        {"not allowed", [] {}, "GET", "/api/users", 403, "Route not allowed", log::Level::Warn,
         "Blocked disallowed route: /api/users", 1},
        {"traversal", [] {}, "GET", "/api/reports/%2e%2e/users", 403, "Route not allowed",
         log::Level::Warn, "Blocked disallowed route: /api/reports/%2e%2e/users", 1},
        {"no token", [] {}, "GET", "/api/health", 503,
         "Native app not authenticated with korva server", log::Level::Error,
         "Korva access token not configured", 2},
        {"no base url",
         [this] {
             // The token is written straight into the state because `sign_in` would set the base
             // URL as well, and this case needs a token without one. The state comes in as a
             // parameter, which the coroutine's frame holds; a capture would live in the lambda
             // object instead.
             run_task([](ProxyState& s) -> runtime::Task<void> {
                 auto token = co_await s.korva_access_token.write();
                 *token = "t";
             }(*state_));
         },
         "GET", "/api/health", 503, "Korva URL not configured", log::Level::Error,
         "Korva base URL not configured", 2},
        {"no server", [this] { sign_in("http://127.0.0.1:1"); }, "GET", "/api/health", 502,
         "Failed to reach korva API", log::Level::Error, "Proxy request failed: ", 2},
        {"html",
         [&, this] {
             sign_in(upstream_.base_url());
             upstream_.answer({200, {{"Content-Type", "text/html; charset=utf-8"}}, html});
         },
         "GET", "/api/health", 502, html_error, log::Level::Error,
         "Korva returned HTML instead of JSON! This likely means the API URL is wrong or hitting "
         "a frontend server. Preview: " +
             std::string(500, 'h'),
         2},
    };
    for (const Case& c : cases) {
        // Clearing first undoes what the previous row arranged, so a row that arranges nothing
        // starts signed out and the rows don't depend on each other.
        run_task(commands::clear_korva_auth(*state_));
        c.arrange();
        // The count grows over the whole table, so each row is measured as a difference. The
        // capture is opened after the arranging too, which leaves out anything logged while
        // signing in.
        const auto before = request_count();
        log::Capture capture;
        const auto reply = send(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        // The proxy's own refusals are plain text even where the server sent HTML, so the app can
        // tell them from a forwarded JSON answer.
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.name;
        EXPECT_TRUE(logged_starting_with(capture, c.level, c.log)) << c.name;
        EXPECT_EQ(request_count() - before, c.count) << c.name;
        EXPECT_FALSE(capture.any_message_contains(kToken)) << c.name;
    }
}

class ForwardWithAShortLimit : public Forward {
  protected:
    ForwardWithAShortLimit() : Forward(short_limit()) {}

    static http::ClientSettings short_limit() {
        auto settings = korva::proxy_client_settings();
        // Only the total time is shortened, to 400 ms against an answer held for 1500 ms;
        // everything else stays as in the real proxy client.
        settings.total_timeout = 400ms;
        return settings;
    }
};

// The answer comes long after the limit has run out, however slow the run: the limit starts
// before the server has the request, the server's delay after.
TEST_F(ForwardWithAShortLimit, AServerSlowerThanTheLimitIsAFailureToReachIt) {
    sign_in(upstream_.base_url());
    upstream_.answer({200, {}, "{}", 1500ms});
    const auto before = request_count();
    log::Capture capture;
    const auto reply = send("GET", "/api/health");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, "Failed to reach korva API");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(logged_starting_with(capture, log::Level::Error, "Proxy request failed: "));
    // A request that times out is counted like one that is answered: both additions are made
    // whatever the outcome of the call to the server.
    EXPECT_EQ(request_count() - before, 2u);
    EXPECT_FALSE(capture.any_message_contains(kToken));
}

TEST_F(Forward, HeadIsRefusedAfterTheCredentialSteps) {
    // HEAD is not among the methods the routes list, yet it gets as far as the handler's
    // credential check, so the handler has to refuse it itself. Signed out the answer is 503, and
    // only with credentials in place does the 405 appear.
    auto reply = send("HEAD", "/api/health");
    EXPECT_EQ(reply.status, 503);
    sign_in(upstream_.base_url());
    reply = send("HEAD", "/api/health");
    EXPECT_EQ(reply.status, 405);
    // The 405 is the proxy's own answer; no HEAD request may reach the server.
    EXPECT_TRUE(upstream_.received().empty());
}

TEST_F(Forward, ServerStatusesPassThroughAndHtmlCaseMatters) {
    sign_in(upstream_.base_url());
    upstream_.answer({404, {{"Content-Type", "application/json"}}, "{\"detail\":\"nope\"}"});
    auto reply = send("GET", "/api/pipelines/9");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"detail\":\"nope\"}");
    // HTML is recognised only by the lower-case "text/html", so this spelling is forwarded with
    // its status, type and body instead of becoming a 502.
    upstream_.answer({200, {{"Content-Type", "Text/HTML"}}, "<p>"});
    reply = send("GET", "/api/pipelines/9");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "Text/HTML");
}

TEST_F(Forward, HtmlPreviewReplacesACharacterCutAtByte500) {
    sign_in(upstream_.base_url());
    // The 499 letters put C3 at byte 500 and its partner A9 at byte 501. A cut after 500 bytes
    // leaves C3 alone, which is replaced by U+FFFD, the bytes EF BF BD. The log line therefore
    // stays valid UTF-8, and nothing of "tail" gets into it.
    std::string page(499, 'a');
    page += "\xC3\xA9 tail";  // the two-byte character straddles byte 500
    upstream_.answer({200, {{"Content-Type", "text/html"}}, page});
    log::Capture capture;
    EXPECT_EQ(send("GET", "/api/health").status, 502);
    EXPECT_TRUE(capture.any_message_contains("Preview: " + std::string(499, 'a') + "\xEF\xBF\xBD"));
    EXPECT_FALSE(capture.any_message_contains("tail"));
}

TEST_F(Forward, BrokenBodyIsAReadFailure) {
    forward_testing::BrokenUpstream broken;
    sign_in(broken.base_url());
    log::Capture capture;
    const auto reply = send("GET", "/api/health");
    EXPECT_EQ(reply.status, 502);
    // Here the server was reached and its answer had begun, so the message differs from the one
    // for a server that can't be reached, though both are 502.
    EXPECT_EQ(reply.body, "Failed to read korva response");
    bool logged = false;
    for (const auto& record : capture.records()) {
        logged = logged || record.message.starts_with("Failed to read korva response: ");
    }
    EXPECT_TRUE(logged);
}

// A server over TLS that closes each kept-alive connection under the next request on it, before
// any answer: a GET is sent once more, on a new connection, and answered; a POST is not sent
// twice. The test's app keeps its connection to the proxy, so every forward here runs on the
// same worker thread and meets the connection the last one left.
TEST_F(Forward, AConnectionClosedUnderARequestIsTriedAgainOnlyWhereThatIsSafe) {
    auto korva = forward_testing::closing_upstream(R"({"ok":true})");
    sign_in(korva->url(""));
    // This first GET leaves the kept-alive connection that the next request will run into.
    ASSERT_EQ(send("GET", "/api/health").status, 200);

    auto reply = send("GET", "/api/reports/42");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    auto received = korva->received();
    // One entry for the first GET and two for the second: the attempt cut off by the close and its
    // repeat. The differing connection numbers show that the repeat did not go back to the closed
    // one.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].target, "/api/reports/42");
    EXPECT_EQ(received[2].target, "/api/reports/42");
    EXPECT_NE(received[2].connection, received[1].connection);

    log::Capture capture;
    // The repeated GET left a new kept-alive connection, and this POST meets its close in the same
    // way. A POST may already have had its effect when the connection breaks, so the failure is
    // reported and not hidden by a second attempt.
    reply = send("POST", "/api/execute", "{\"run\":1}", {"Content-Type: application/json"});
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, "Failed to reach korva API");
    EXPECT_TRUE(logged_starting_with(capture, log::Level::Error, "Proxy request failed: "));
    received = korva->received();
    // The three requests from before plus a single POST; a repeat would make five.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].method, "POST");
    EXPECT_EQ(received[3].body, "{\"run\":1}");
}

// A Korva server over TLS that closes idle connections, as a load balancer in front of it does
// after its idle time: a POST after the close reaches it once, on a new connection.
TEST_F(Forward, APostAfterTheServerClosedTheIdleConnectionIsAnsweredAndSentOnce) {
    // The last argument is the idle time after which this server closes a connection, kept at 10
    // ms so that the close comes soon after the first answer.
    http::testing::TestServer korva(
        [](http::testing::Exchange& exchange) {
            exchange.write(http::testing::answer(200, "OK", R"({"ok":true})",
                                                 {{"Content-Type", "application/json"}}));
        },
        http::testing::test_certificates().server, 10ms);
    sign_in(korva.url(""));
    ASSERT_EQ(send("GET", "/api/health").status, 200);
    // Waiting for the close itself, not for a fixed time, makes sure the POST starts after it.
    // Sent earlier, the POST could still go out on the first connection, and the check on the
    // connection number would fail.
    ASSERT_TRUE(korva.wait_idle_closes(1, testing::kPatience));

    const auto reply =
        send("POST", "/api/execute", "{\"run\":1}", {"Content-Type: application/json"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    const auto received = korva.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].method, "POST");
    // The second connection, with two requests in all: the proxy noticed that the idle one was
    // closed before sending, so the POST needed no repeat.
    EXPECT_EQ(received[1].connection, 2);
}

// Apps' connections are spread over the proxy's worker loops; the connections to the Korva
// server are one pool for all of them, so forwards one after another reuse one connection.
class ForwardOnManyLoops : public Forward {
  protected:
    // Six loops in place of the fixture's usual two, so that new app connections have more loops
    // to land on.
    ForwardOnManyLoops() : Forward(korva::proxy_client_settings(), 6) {}
};

TEST_F(ForwardOnManyLoops, ForwardsOnNewAppConnectionsShareTheConnectionsToTheServer) {
    http::testing::TestServer korva([](http::testing::Exchange& exchange) {
        exchange.write(http::testing::answer(200, "OK", R"({"ok":true})",
                                             {{"Content-Type", "application/json"}}));
    });
    sign_in(korva.url(""));
    for (int i = 0; i < 12; ++i) {
        // A fetcher keeps its connection, so a new one in each round forces a new app connection,
        // which may be given to a different loop.
        testing::Fetcher app;
        EXPECT_EQ(send_on(app, "GET", "/api/reports/42").status, 200) << i;
    }
    EXPECT_EQ(korva.received().size(), 12u);
    // Twelve forwards, one after another, may open at most two connections. With a pool for each
    // loop, the limit would be passed as soon as a third loop had to forward a request.
    EXPECT_LE(korva.connections(), 2);
}

}  // namespace
}  // namespace vyk::proxy
