// The pairing commands as the Connected Apps view uses them, on a real state and a clock that
// moves only when the test says so.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/pairing_commands.hpp"
#include "http/json/record_writer.hpp"
#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "support/command_harness.hpp"

namespace vyk::commands {
namespace {

using namespace std::chrono_literals;
using test_support::CommandHarness;
using test_support::error;
using test_support::shown;

// Log checks match on this target as well as on level and text.
constexpr const char* kCommandsTarget = "vyk_app::proxy::commands";

// The expected answer is built as text, not as a parsed object, so key order and spelling are
// compared too. Doubled braces are the formatter's escape for one literal brace. The address and
// the running flag are fixed, so each caller also asserts those two values.
std::string status_json(bool korva, bool openai, int apps, int pairings) {
    return fmt::format(R"({{"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":{},)"
                       R"("has_openai_key":{},"connected_apps":{},"pending_pairings":{}}})",
                       korva, openai, apps, pairings);
}

// Going through the JSON library escapes quotes and keeps multi-byte text intact. The code must be
// valid UTF-8, because dumping anything else throws.
std::string code_args(const std::string& code) {
    return nlohmann::json{{"pairingCode", code}}.dump();
}

std::string app_args(const std::string& app_id) {
    return nlohmann::json{{"appId", app_id}}.dump();
}

TEST(ProxyStatusCommand, AnswersItsKeysInDeclaredOrderBeforeSignIn) {
    CommandHarness harness;
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 0, 0));
    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    EXPECT_EQ(shown(harness.call("get_connected_apps")), "[]");
}

// One pairing is aged to the exact end of its life, then a second one is started, to tell the list
// apart from the counter.
TEST(ProxyStatusCommand, CountsWhatIsStoredNotWhatIsLive) {
    CommandHarness harness;
    harness.run(harness.state().create_pairing("Sheet", "instance-1"));
    // Advancing by exactly 300 s checks the boundary: at zero seconds left the pairing is already
    // over.
    harness.clock().advance(300s);
    // No longer live: not listed, but still counted until the next pairing start sweeps it.
    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 0, 1));
    harness.run(harness.state().create_pairing("Other", "instance-2"));
    // The count stays at 1 because starting the second pairing removed the expired first one: 1 -
    // 1 + 1. Without the sweep it would be 2.
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 0, 1));

    // An empty chat key is not a key; a token is reported whatever the base URL says.
    harness.run([](proxy::ProxyState& state) -> runtime::Task<void> {
        *co_await state.openai_api_key.write() = std::string();
        *co_await state.korva_access_token.write() = std::string();
    }(harness.state()));
    // Both values were just set to an empty string, yet only the token is reported as present, so
    // the two flags follow different rules.
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(true, false, 0, 1));
}

// Follows one app from pairing through approval to revocation. The capture opens first, so the log
// checks at the end cover every step, and the app name carries quotes and a two-byte character to
// test both JSON escaping and the log text.
TEST(PairingCommands, ApproveListRevokeRoundTrip) {
    CommandHarness harness;
    log::Capture capture;
    auto created = harness.run(harness.state().create_pairing("Ledger \"Pro\" \xC3\xBC", "inst-1"));
    // Half a second leaves 299.5 s of the 300, which must be reported as 299: the remainder is cut
    // down, not rounded.
    harness.clock().advance(500ms);

    // The ordered JSON type keeps keys as inserted, so comparing the dumped text also checks their
    // order. The plain type would sort them.
    auto pending = nlohmann::ordered_json::array({{{"instance_id", "inst-1"},
                                                   {"app_name", "Ledger \"Pro\" \xC3\xBC"},
                                                   {"pairing_code", created.pairing_code},
                                                   {"seconds_remaining", 299}}});
    EXPECT_EQ(shown(harness.call("get_pending_pairings")), pending.dump());

    auto approved = harness.call("approve_pairing", code_args(created.pairing_code));
    ASSERT_TRUE(approved.ok()) << approved.error();
    // The answer is a JSON string with its quotes, so it is parsed to get the bare id used in
    // later arguments and log lines.
    auto app_id = nlohmann::json::parse(*approved).get<std::string>();
    // The pattern is a random (version 4) UUID in lower case: the third group starts with 4 and
    // the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        app_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << app_id;
    EXPECT_TRUE(
        capture.contains(log::Level::Info, kCommandsTarget,
                         "Approved pairing for 'Ledger \"Pro\" \xC3\xBC' with app_id: " + app_id));

    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    harness.clock().advance(1s);
    // The lifetime is counted from the approval, not from the start of the pairing: 28'800 s less
    // the one second just advanced gives 28'799. Counting from the start would have used up 1.5 s
    // and given 28'798.
    auto apps = nlohmann::ordered_json::array({{{"app_id", app_id},
                                                {"app_name", "Ledger \"Pro\" \xC3\xBC"},
                                                {"connected_seconds_ago", 1},
                                                {"last_activity_seconds_ago", 1},
                                                {"request_count", 0},
                                                {"expires_in_seconds", 28'799}}});
    EXPECT_EQ(shown(harness.call("get_connected_apps")), apps.dump());
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 1, 0));

    // One pending pairing is approved once.
    EXPECT_EQ(shown(harness.call("approve_pairing", code_args(created.pairing_code))),
              error("Invalid or expired pairing code"));

    // Grab what the app would collect, to show none of it reaches the log.
    auto secrets = harness.run(
        [](proxy::ProxyState& state, std::string id) -> runtime::Task<proxy::ConnectedApp> {
            // The lambda captures nothing and takes the state and id as parameters, because a
            // coroutine's captures die with the lambda object while its parameters live in the
            // coroutine frame. The app is returned by value, so the copy outlives the revocation
            // below.
            auto apps = co_await state.connected_apps.read();
            co_return apps->at(id);
        }(harness.state(), app_id));

    // A command with nothing to return answers JSON null on success.
    EXPECT_EQ(shown(harness.call("revoke_app", app_args(app_id))), "null");
    EXPECT_TRUE(capture.contains(log::Level::Info, kCommandsTarget,
                                 "Revoked app 'Ledger \"Pro\" \xC3\xBC' (" + app_id + ")"));
    EXPECT_EQ(shown(harness.call("get_connected_apps")), "[]");
    EXPECT_EQ(shown(harness.call("revoke_app", app_args(app_id))), error("App not found"));
    // Revoking must end both ways in: the token stops validating, and the credentials still
    // waiting for this instance, never collected here, are dropped as well.
    EXPECT_FALSE(harness.run(harness.state().validate_local_token(secrets.local_token, app_id)));
    EXPECT_FALSE(harness.run(harness.state().take_approved_credentials("inst-1")).has_value());
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 0, 0));

    EXPECT_FALSE(capture.any_message_contains(secrets.local_token));
    EXPECT_FALSE(capture.any_message_contains(secrets.signing_secret));
    // Two successes, two lines; the refusals left none.
    EXPECT_EQ(capture.records().size(), 2u);
}

// Every refusal must leave the pending pairing usable, so all cases run against the same one and
// it is counted afterwards.
TEST(PairingCommands, ApprovalRefusalsChangeNothingAndLogNothing) {
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "inst-1"));
    const std::string& code = created.pairing_code;
    std::string other = code;
    // Changing one digit gives a code that is well formed but surely different: '3' becomes '4',
    // and '9' wraps to '0' so that the result stays a digit.
    other[0] = other[0] == '9' ? '0' : static_cast<char>(other[0] + 1);
    // Spaces around a code are refused, not trimmed. The non-ASCII entry is four Arabic-Indic
    // digits of two bytes each, eight bytes like "1234a678", so it has to fail on its characters
    // and not on its length. Only the last entry passes the format check and reaches the lookup.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" " + code, "Invalid pairing code format"},
        {code + " ", "Invalid pairing code format"},
        {code.substr(1), "Invalid pairing code format"},
        {code + "0", "Invalid pairing code format"},
        {"1234a678", "Invalid pairing code format"},
        {"", "Invalid pairing code format"},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "Invalid pairing code format"},
        {other, "Invalid or expired pairing code"},
    };
    // Opened after the pairing exists, so that only records from the approval attempts are
    // counted.
    log::Capture capture;
    for (const auto& [given, text] : cases) {
        EXPECT_EQ(shown(harness.call("approve_pairing", code_args(given))), error(text)) << given;
    }
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(harness.run(harness.state().list_pending_pairings()).size(), 1u);

    // Once the pairing's lifetime is over its code is refused like one never issued.
    harness.clock().advance(300s);
    EXPECT_EQ(shown(harness.call("approve_pairing", code_args(code))),
              error("Invalid or expired pairing code"));
}

TEST(PairingCommands, ExpiredAppsStayListedWithNoTimeLeft) {
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "inst-1"));
    auto approved = harness.call("approve_pairing", code_args(created.pairing_code));
    ASSERT_TRUE(approved.ok());
    // Five seconds past the end, so a remaining time that was not held at zero would show as -5.
    harness.clock().advance(std::chrono::seconds(proxy::ProxyState::kCredentialLifetimeSecs + 5));
    auto apps = nlohmann::json::parse(*harness.call("get_connected_apps"));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["expires_in_seconds"], 0);
    EXPECT_EQ(apps[0]["connected_seconds_ago"], proxy::ProxyState::kCredentialLifetimeSecs + 5);
    // Expired apps count as connected here, just as they stay in the list.
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 1, 0));
}

TEST(PairingCommands, RevokingAnUnknownAppChangesNothing) {
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "inst-1"));
    auto approved = harness.call("approve_pairing", code_args(created.pairing_code));
    ASSERT_TRUE(approved.ok());
    // The approval above writes a log line of its own, so the capture starts after it.
    log::Capture capture;
    EXPECT_EQ(shown(harness.call("revoke_app", app_args("no-such-app"))), error("App not found"));
    // An empty id is an accepted argument that matches no app, so it gets the same answer as an
    // unknown one.
    EXPECT_EQ(shown(harness.call("revoke_app", app_args(""))), error("App not found"));
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(shown(harness.call("get_proxy_status")), status_json(false, false, 1, 0));
    // The approval's credentials are still waiting for the app.
    EXPECT_TRUE(harness.run(harness.state().take_approved_credentials("inst-1")).has_value());
}

TEST(ProxyStatusRecord, WritesTheKeysInDeclaredOrder) {
    // The fields not set below keep their defaults and must still be written.
    ProxyStatus status;
    status.has_korva_auth = true;
    status.connected_apps = 3;
    // The largest 64-bit unsigned value shows any detour through another number type: a signed one
    // would print -1, and a double would lose the last digits.
    status.pending_pairings = 18'446'744'073'709'551'615u;
    EXPECT_EQ(http::write_record(status).dump(),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":true,)"
              R"("has_openai_key":false,"connected_apps":3,)"
              R"("pending_pairings":18446744073709551615})");
}

}  // namespace
}  // namespace vyk::commands
