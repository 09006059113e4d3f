// The chat routes over real sockets against a scripted Korva server.

#include "proxy/handlers/chat.hpp"

#include <gtest/gtest.h>

#include "commands/credential_commands.hpp"
#include "korva/clients.hpp"
#include "logging/log.hpp"
#include "proxy/handlers/forward_upstream.hpp"
#include "support/http_fetch.hpp"
#include "support/run_task.hpp"

namespace vyk::proxy {
namespace {

using namespace std::chrono_literals;
using forward_testing::Upstream;
using testing::FetchCall;
using testing::FetchReply;

// The chat's own time limit, far beyond any exchange here however slow the run; the fixture
// below shortens it for the one test of a server slower than the limit.
class Chat : public ::testing::Test {
  protected:
    // The members are built in the order they are declared, not the order written here, so the
    // state and the client exist before the server takes a router whose handlers use them. They
    // are destroyed in reverse, so the server goes before what its handlers refer to. Keep
    // `server_` below `state_` and `client_`.
    explicit Chat(http::ClientSettings settings = korva::chat_client_settings())
        : state_(std::make_shared<ProxyState>()), client_(settings), server_(router()) {}

    std::shared_ptr<const http::Router> router() {
        auto router = std::make_shared<http::Router>();
        // The handlers capture the fixture and read its members on each request, so a later
        // `sign_in` reaches a server that is already running. The client is passed in, which lets
        // a derived fixture run the same handler with a shorter time limit.
        router->route("/chat/completions", {"POST"}, [this](http::Request& request) {
            return chat_completions_with(state_, client_, request);
        });
        router->route("/chat/status", {"GET"},
                      [this](http::Request& request) { return chat_status(state_, request); });
        router->route("/chat/api-key", {"POST"},
                      [this](http::Request& request) { return set_api_key(state_, request); });
        return router;
    }

    // A failed ASSERT in a helper returns from the helper only and the test goes on, so a sign-in
    // that fails shows up again as a 503 in the checks that follow. The token is the text the log
    // checks look for.
    void sign_in(const std::string& base_url) {
        ASSERT_TRUE(run_task(commands::set_korva_auth(*state_, "tok-secret", base_url)).ok());
    }

    FetchReply post(const std::string& path, const std::string& body,
                    const std::string& type = "application/json") {
        return fetcher_.fetch(
            FetchCall("POST", server_.url(path), {"Content-Type: " + type, "Accept:"}, body));
    }

    std::shared_ptr<ProxyState> state_;
    http::SharedClient client_;
    testing::LoopbackServer server_;
    testing::Fetcher fetcher_;
    Upstream upstream_;
};

TEST_F(Chat, UpstreamBodyIsSortedCompactAndNumbersAreWidened) {
    // The extra slashes must be trimmed before the chat path is joined on; otherwise the target
    // checked below would not be exactly "/api/ai/chat".
    sign_in(upstream_.base_url() + "//");
    // The answer has a space, unsorted keys and 1.50, so the one expected reply for all cases,
    // with "a" first and 1.5, shows that the value was parsed and written again rather than
    // copied.
    upstream_.answer({200, {{"Content-Type", "application/json"}}, "{\"b\":1, \"a\":[1.50]}"});
    struct Case {
        std::string request;
        std::string upstream;
    };
    // The temperature passes through single precision: 0.7 becomes 0.699999988079071, 1 is written
    // as 1.0, and 1e39, above the largest float of about 3.4e38, overflows and is written as null.
    // 4294967295 is the largest 32-bit unsigned value and survives. A missing or null model
    // becomes "gpt-4o", but an empty one stays empty. Null fields and "stream" are left out, and
    // text after the JSON object is ignored. Numbers inside tool values keep double precision, so
    // 1e2 becomes 100.0.
    const Case cases[] = {
        {R"({"model":"m","messages":[{"role":"user","content":"hi"}],"temperature":0.7,"max_tokens":4294967295})",
         R"({"max_tokens":4294967295,"messages":[{"content":"hi","role":"user"}],"model":"m","temperature":0.699999988079071})"},
        {R"({"messages":[],"temperature":1,"stream":true} trailing)",
         R"({"messages":[],"model":"gpt-4o","temperature":1.0})"},
        {R"({"model":null,"messages":[{"role":"r","content":null}],"temperature":1e39,"tool_choice":null})",
         R"({"messages":[{"role":"r"}],"model":"gpt-4o","temperature":null})"},
        {R"({"model":"","messages":[{"role":"tool","tool_call_id":"c","tool_calls":[{"z":1e2,"a":1.50}]}],"tools":[{"y":1,"x":{"d":2,"c":1}}],"tool_choice":"auto","client_tools":[3],"client_context":"ctx"})",
         R"({"client_context":"ctx","client_tools":[3],"messages":[{"role":"tool","tool_call_id":"c","tool_calls":[{"a":1.5,"z":100.0}]}],"model":"","tool_choice":"auto","tools":[{"x":{"c":1,"d":2},"y":1}]})"},
    };
    for (const Case& c : cases) {
        const auto reply = post("/chat/completions", c.request);
        EXPECT_EQ(reply.status, 200) << c.request << reply.body;
        EXPECT_EQ(reply.body, R"({"success":true,"data":{"a":[1.5],"b":1}})");
        EXPECT_EQ(reply.header("content-type"), "application/json");
        // The upstream keeps the requests of all earlier cases, so the last entry belongs to this
        // one. The ASSERT guards `back()`, which is undefined on an empty vector.
        const auto received = upstream_.received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().body, c.upstream);
        EXPECT_EQ(received.back().target, "/api/ai/chat");
        EXPECT_EQ(received.back().headers.get("authorization"), "Bearer tok-secret");
        EXPECT_EQ(received.back().headers.get("content-type"), "application/json");
        EXPECT_EQ(received.back().headers.get("user-agent"), "VYK-Desktop/1.0");
        // The forwarding proxy adds this header to its own calls; the chat route must not.
        EXPECT_FALSE(received.back().headers.contains("x-request-timestamp"));
    }
}

// The answer's own keys keep declared order and leave out what is absent; the upstream value
// inside keeps the sorted keys it was read with, written compact.
TEST_F(Chat, AnswersCarryTheUpstreamValueWithSortedKeys) {
    sign_in(upstream_.base_url());
    struct Case {
        unsigned upstream_status;
        std::string upstream_body;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {200, R"({"z":{"y":"\u00fc\"q\n","x":[true,null,{"d":1,"c":2}]},"a":-1,"f":0.5})", 200,
         R"({"success":true,"data":{"a":-1,"f":0.5,"z":{"x":[true,null,{"c":2,"d":1}],)"
         R"("y":")"
         "\xC3\xBC"
         R"(\"q\n"}}})"},
        {201, "[]", 200, R"({"success":true,"data":[]})"},
        {200, "null", 200, R"({"success":true,"data":null})"},
        {200, R"("text")", 200, R"({"success":true,"data":"text"})"},
        {500, R"({"detail":"bad \"x\"","error":"no"})", 500,
         R"({"success":false,"error":"bad \"x\""})"},
        {404, R"({"error":"nope \u0001"})", 404, R"({"success":false,"error":"nope \u0001"})"},
        {400, R"("just text")", 400, R"({"success":false,"error":"Unknown Korva API error"})"},
    };
    for (const Case& c : cases) {
        upstream_.answer(
            {c.upstream_status, {{"Content-Type", "application/json"}}, c.upstream_body});
        const auto reply = post("/chat/completions", R"({"messages":[]})");
        EXPECT_EQ(reply.status, c.status) << c.upstream_body;
        EXPECT_EQ(reply.body, c.body) << c.upstream_body;
    }
}

// Nobody signs in here, so each refusal in the table is given without credentials, and only the
// well-formed request at the end gets as far as the 503.
TEST_F(Chat, ReaderRefusalsComeBeforeTheCredentialCheck) {
    struct Case {
        std::string body;
        std::string type;
        long status;
        std::string starts;
    };
    // The first row also lacks `messages`, yet gets 415: the content type is checked before the
    // body is read. 4294967296 is one more than a 32-bit unsigned value can hold. An empty body is
    // a syntax error, hence 400, while valid JSON of the wrong shape is 422.
    const Case cases[] = {
        {"{}", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {"{}", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `messages`"},
        {R"({"messages":[],"max_tokens":-1})", "application/json", 422, "Failed to deserialize"},
        {R"({"messages":[],"max_tokens":1.5})", "application/json", 422, "Failed to deserialize"},
        {R"({"messages":[],"max_tokens":4294967296})", "application/json", 422,
         "Failed to deserialize"},
        {R"({"messages":[{"role":"u","content":[]}]})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: messages[0].content"},
        {"", "application/json", 400, "Failed to parse the request body as JSON: "},
    };
    for (const Case& c : cases) {
        const auto reply = post("/chat/completions", c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the text after the prefix is left open.
        EXPECT_EQ(reply.body.rfind(c.starts, 0), 0u) << reply.body;
    }
    const auto reply = post("/chat/completions", R"({"messages":[]})");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(
        reply.body,
        R"({"success":false,"error":"Korva API not configured. Please log in to the desktop app."})");
}

TEST_F(Chat, StatusMapping) {
    sign_in(upstream_.base_url());
    struct Case {
        unsigned status;
        std::string type;
        std::string body;
        long answer;
        std::string error;  // empty: success
    };
    // A "detail" that is not a string is passed over: the number 5 gives way to "error", and the
    // array, with no "error" beside it, gives the fixed message. A body that is not JSON turns
    // into 502 whatever the upstream status was, for a 200 as well as a 404.
    const Case cases[] = {
        {201, "application/json", "[1]", 200, ""},
        {200, "application/json", "null", 200, ""},
        {401, "application/json", R"({"detail":"expired"})", 401, "expired"},
        {422, "application/json", R"({"detail":[1]})", 422, "Unknown Korva API error"},
        {500, "application/json", R"({"detail":5,"error":"boom"})", 500, "boom"},
        {200, "application/json", "", 502, "Failed to parse Korva API response: "},
        {404, "text/html", "<html></html>", 502, "Failed to parse Korva API response: "},
    };
    for (const Case& c : cases) {
        upstream_.answer({c.status, {{"Content-Type", c.type}}, c.body});
        log::Capture capture;
        const auto reply = post("/chat/completions", R"({"messages":[]})");
        EXPECT_EQ(reply.status, c.answer) << c.body;
        if (c.error.empty()) {
            // Pasting the upstream body in unchanged works because the success bodies in the table
            // are already compact; one with spaces or unsorted keys would come back rewritten.
            EXPECT_EQ(reply.body, "{\"success\":true,\"data\":" + c.body + "}");
        } else {
            auto parsed = nlohmann::json::parse(reply.body);
            EXPECT_EQ(parsed["success"], false);
            EXPECT_EQ(parsed["error"].get<std::string>().rfind(c.error, 0), 0u) << reply.body;
            EXPECT_FALSE(parsed.contains("data"));
        }
        // The capture is opened anew for each case, so the token is looked for in the messages of
        // success and failure alike.
        EXPECT_FALSE(capture.any_message_contains("tok-secret"));
    }
}

class ChatWithAShortLimit : public Chat {
  protected:
    ChatWithAShortLimit() : Chat(short_limit()) {}

    static http::ClientSettings short_limit() {
        auto settings = korva::chat_client_settings();
        // Only the total time changes; the other settings stay those of the real chat client.
        settings.total_timeout = 400ms;
        return settings;
    }
};

TEST_F(ChatWithAShortLimit, UnreachableAndSlowServers) {
    // This base URL has a scheme but no host, so the call fails without any server taking part.
    // The second sign-in replaces it with the real upstream.
    sign_in("http://");
    auto reply = post("/chat/completions", R"({"messages":[]})");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body.rfind(R"({"success":false,"error":"Failed to reach Korva API: )", 0), 0u)
        << reply.body;

    sign_in(upstream_.base_url());
    // The answer is held for 1500 ms against a limit of 400 ms, so the client gives up first and
    // the route answers 502, as for a server it can't reach.
    upstream_.answer({200, {{"Content-Type", "application/json"}}, "{}", 1500ms});
    reply = post("/chat/completions", R"({"messages":[]})");
    EXPECT_EQ(reply.status, 502);
}

TEST_F(Chat, StatusAndRetiredKeyRoute) {
    auto reply = fetcher_.fetch(FetchCall("GET", server_.url("/chat/status")));
    EXPECT_EQ(reply.body, R"({"configured":false})");
    sign_in(upstream_.base_url());
    reply = fetcher_.fetch(FetchCall("GET", server_.url("/chat/status")));
    EXPECT_EQ(reply.body, R"({"configured":true})");
    run_task(commands::clear_korva_auth(*state_));
    reply = fetcher_.fetch(FetchCall("GET", server_.url("/chat/status")));
    EXPECT_EQ(reply.body, R"({"configured":false})");

    log::Capture capture;
    reply = post("/chat/api-key", R"({"api_key":"sk-1"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(
        reply.body,
        R"({"message":"OpenAI key is no longer required. Chat routes through Korva API.","success":true})");
    // The posted key is accepted but not kept: the status still reports that there is none.
    EXPECT_FALSE(run_task(commands::get_openai_api_key_status(*state_)));
    EXPECT_TRUE(capture.contains(
        log::Level::Warn, "vyk_app::proxy::handlers::chat",
        "set_api_key called but OpenAI key is deprecated - chat now uses Korva API"));
    // The retired route still reads its body strictly, so a missing field or a wrong content type
    // is refused just as on a live route.
    reply = post("/chat/api-key", "{}");
    EXPECT_EQ(reply.status, 422);
    EXPECT_NE(reply.body.find("missing field `api_key`"), std::string::npos);
    EXPECT_EQ(post("/chat/api-key", "{}", "text/plain").status, 415);
}

// The chat's call is a POST: when the server closes the kept-alive connection under it, before
// any answer, it fails rather than reach the model a second time.
TEST_F(Chat, ACallOnAConnectionClosedUnderItIsNotSentTwice) {
    auto korva = forward_testing::closing_upstream(R"({"reply":1})");
    sign_in(korva->url(""));
    auto reply = post("/chat/completions", R"({"messages":[]})");
    // The first call has to succeed, because it leaves behind the kept-alive connection that the
    // server closes under the second one.
    ASSERT_EQ(reply.status, 200) << reply.body;

    reply = post("/chat/completions", R"({"messages":[{"role":"user","content":"again"}]})");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body.rfind(R"({"success":false,"error":"Failed to reach Korva API: )", 0), 0u)
        << reply.body;
    const auto received = korva->received();
    // One request for each call: the second did reach the server before the close, and sending it
    // again would make three.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[1].body.find("again"), std::string::npos);
}

}  // namespace
}  // namespace vyk::proxy
