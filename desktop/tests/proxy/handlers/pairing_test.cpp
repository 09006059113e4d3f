// The pairing routes and the whole road of a companion app over real sockets: start a
// pairing, the user approves it through the commands, the app collects its credentials once
// and then signs requests.

#include "proxy/handlers/pairing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "proxy/server.hpp"
#include "support/command_harness.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/run_task.hpp"
#include "support/signing.hpp"

namespace vyk::proxy {
namespace {

using namespace std::chrono_literals;
using testing::FetchCall;
using testing::FetchReply;

constexpr const char* kTarget = "vyk_app::proxy::handlers::pairing";

class PairingTest : public ::testing::Test {
  protected:
    PairingTest()
        : attempts_(std::make_shared<PairingAttemptLimiter>(clock_ptr())),
          server_(pairing_router()) {}

    // The harness owns the clock; the limiter reads the same one.
    std::shared_ptr<runtime::Clock> clock_ptr() {
        return std::shared_ptr<runtime::Clock>(std::shared_ptr<void>{}, &commands_.clock());
    }

    std::shared_ptr<const http::Router> pairing_router() {
        auto state = commands_.managed().get<ProxyState>();
        auto router = std::make_shared<http::Router>();
        router->route("/pair/init", {"POST"},
                      [state, attempts = attempts_](http::Request& request) {
                          return init_pairing(state, *attempts, request);
                      });
        router->route("/pair/poll", {"GET"},
                      [state](http::Request& request) { return poll_pairing(state, request); });
        return router;
    }

    FetchReply init(const std::string& body, const std::string& content_type = "application/json") {
        std::vector<std::string> headers{"Accept:"};
        headers.push_back(content_type.empty() ? "Content-Type:" : "Content-Type: " + content_type);
        return fetcher_.fetch(FetchCall("POST", server_.url("/pair/init"), headers, body));
    }
    FetchReply poll(const std::string& query) {
        return fetcher_.fetch(FetchCall("GET", server_.url("/pair/poll" + query), {"Accept:"}));
    }
    std::string init_body(const std::string& instance, const std::string& app = "Excel") {
        return nlohmann::json{{"app_name", app}, {"instance_id", instance}}.dump();
    }

    test_support::CommandHarness commands_;
    std::shared_ptr<PairingAttemptLimiter> attempts_;
    testing::LoopbackServer server_;
    testing::Fetcher fetcher_;
};

TEST_F(PairingTest, WholeRoadFromStartToSignedRequest) {
    log::Capture capture;
    auto started = init(init_body("inst-1"));
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.header("content-type"), "application/json");
    const auto answer = nlohmann::ordered_json::parse(started.body);
    const std::string code = answer["pairing_code"];
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(started.body, "{\"pairing_code\":\"" + code + "\",\"expires_in_seconds\":300}");
    EXPECT_TRUE(
        capture.contains(log::Level::Info, kTarget, "Pairing initiated from IP: 127.0.0.1"));

    EXPECT_EQ(poll("?instance_id=inst-1").body, "{\"status\":\"pending\"}");

    auto pending = commands_.call("get_pending_pairings");
    ASSERT_TRUE(pending.ok());
    EXPECT_NE(pending.value().find(code), std::string::npos);
    auto approved = commands_.call("approve_pairing", "{\"pairingCode\":\"" + code + "\"}");
    ASSERT_TRUE(approved.ok()) << approved.error();
    const std::string app_id = nlohmann::json::parse(approved.value());

    const auto delivered = poll("?instance_id=inst-1");
    ASSERT_EQ(delivered.status, 200);
    const auto credentials = nlohmann::ordered_json::parse(delivered.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : credentials.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "app_id", "local_token", "signing_secret"}));
    EXPECT_EQ(credentials["status"], "approved");
    EXPECT_EQ(credentials["app_id"], app_id);
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget,
                                 "Credentials delivered (one-time) for instance"));

    // Handed out once.
    const auto again = poll("?instance_id=inst-1");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "No pairing found for this instance");

    // The credentials sign requests that the real router admits (404: no such route yet,
    // but past the signed-request check).
    auto state = commands_.managed().get<ProxyState>();
    testing::LoopbackServer proxy(build_router(state));
    const testing::AppIdentity app{credentials["app_id"], credentials["local_token"],
                                   credentials["signing_secret"]};
    std::vector<std::string> headers{"Host: 127.0.0.1:8443"};
    for (const auto& [name, value] :
         testing::sign_request(app, "GET", "/HEALTH", "", std::to_string(state->now_unix_secs()))) {
        headers.push_back(name + ": " + value);
    }
    EXPECT_EQ(fetcher_.fetch(FetchCall("GET", proxy.url("/HEALTH"), headers)).status, 404);
    EXPECT_EQ(
        fetcher_.fetch(FetchCall("GET", proxy.url("/HEALTH"), {"Host: 127.0.0.1:8443"})).status,
        401);

    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find(app.local_token), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(app.signing_secret), std::string::npos) << record.message;
    }
}

TEST_F(PairingTest, StartRefusals) {
    const std::string long_id(129, 'a');
    std::string three_byte_id;
    for (int i = 0; i < 43; ++i)
        three_byte_id += "\xE2\x82\xAC";
    struct Case {
        std::string body;
        std::string content_type;
        long status;
        std::string text;
    };
    const Case cases[] = {
        {init_body("abc"), "", 415, "Expected request with `Content-Type: application/json`"},
        {init_body("abc"), "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"{\"app_name\":\"\",\"instance_id\":\"\"}", "application/json", 400, "Missing app_name"},
        {"{\"app_name\":\"x\",\"instance_id\":\"\"}", "application/json", 400,
         "Missing instance_id"},
        {init_body(long_id), "application/json", 400, "instance_id too long"},
        {init_body(three_byte_id), "application/json", 400, "instance_id too long"},
        {"{\"instance_id\":\"abc\"}", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `app_name`"},
        {"[\"Excel\"]", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
         "struct InitPairingRequest with 2 elements"},
        {std::string(2'097'153, ' '), "application/json", 413,
         "Failed to buffer the request body: length limit exceeded"},
    };
    for (const Case& c : cases) {
        const auto reply = init(c.body, c.content_type);
        EXPECT_EQ(reply.status, c.status) << c.text;
        EXPECT_EQ(reply.body, c.text);
    }
    EXPECT_TRUE(run_task(commands_.state().list_pending_pairings()).empty());
}

TEST_F(PairingTest, AcceptedShapesAndLimits) {
    EXPECT_EQ(init(init_body(std::string(128, 'b'))).status, 200);
    EXPECT_EQ(init("[\"Excel\", \"arr\"]", "application/json; charset=utf-8").status, 200);
    EXPECT_EQ(init(init_body("blank", " ")).status, 200);
    // Five starts per window for the address, refused ones do not create pairings.
    EXPECT_EQ(init(init_body("four")).status, 200);
    EXPECT_EQ(init(init_body("five")).status, 200);
    log::Capture capture;
    const auto refused = init(init_body("six"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many pairing attempts. Try again in 300 seconds.");
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, kTarget,
                         "Pairing rate limit exceeded for IP: 127.0.0.1 (retry after 300s)"));
    EXPECT_EQ(poll("?instance_id=six").status, 404);
}

TEST_F(PairingTest, RepeatedStartKeepsCodeAndLogsOnce) {
    log::Capture capture;
    const auto first = nlohmann::json::parse(init(init_body("inst")).body);
    commands_.clock().advance(1500ms);
    const auto second = nlohmann::json::parse(init(init_body("inst", "Other")).body);
    EXPECT_EQ(first["pairing_code"], second["pairing_code"]);
    EXPECT_EQ(second["expires_in_seconds"], 298);
    int initiated = 0;
    for (const auto& r : capture.records())
        initiated += r.message.starts_with("Pairing initiated");
    EXPECT_EQ(initiated, 1);
}

TEST_F(PairingTest, PollAnswers) {
    struct Case {
        std::string query;
        long status;
        std::string body;
    };
    ASSERT_EQ(init(init_body("a b")).status, 200);
    const Case cases[] = {
        {"", 400, "Failed to deserialize query string: missing field `instance_id`"},
        {"?instance_id=", 400, "Missing instance_id"},
        {"?instance_id=a&instance_id=b", 400,
         "Failed to deserialize query string: duplicate field `instance_id`"},
        {"?instance_id=a+b", 200, "{\"status\":\"pending\"}"},
        {"?x=1&instance_id=a%20b", 200, "{\"status\":\"pending\"}"},
        {"?instance_id=unknown", 404, "No pairing found for this instance"},
    };
    for (const Case& c : cases) {
        const auto reply = poll(c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query;
    }
    commands_.clock().advance(301s);
    EXPECT_EQ(poll("?instance_id=a+b").body, "{\"status\":\"expired\"}");
    // A later start of another app sweeps the expired pairing away.
    ASSERT_EQ(init(init_body("other")).status, 200);
    EXPECT_EQ(poll("?instance_id=a+b").status, 404);
}

TEST_F(PairingTest, RevokedBeforePollGetsNotFound) {
    const auto code = nlohmann::json::parse(init(init_body("r")).body)["pairing_code"];
    auto approved = commands_.call("approve_pairing", nlohmann::json{{"pairingCode", code}}.dump());
    ASSERT_TRUE(approved.ok());
    ASSERT_TRUE(commands_
                    .call("revoke_app",
                          nlohmann::json{{"appId", nlohmann::json::parse(approved.value())}}.dump())
                    .ok());
    EXPECT_EQ(poll("?instance_id=r").status, 404);
}

}  // namespace
}  // namespace vyk::proxy
