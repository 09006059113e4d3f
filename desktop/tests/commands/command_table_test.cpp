// The dispatcher: which names it takes, how arguments are refused, how answers are encoded,
// and that every call runs on its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "framework/command_router.hpp"
#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "support/command_harness.hpp"

namespace vyk::commands {
namespace {

using test_support::Answer;
using test_support::CommandHarness;
using test_support::error;
using test_support::shown;

TEST(CommandTable, HoldsTheFifteenNamesInRegistrationOrder) {
    std::vector<std::string> names;
    for (const auto& command : registered_commands()) {
        names.emplace_back(command.name);
    }
    EXPECT_THAT(names,
                ::testing::ElementsAre("get_pending_pairings", "get_connected_apps",
                                       "approve_pairing", "revoke_app", "set_korva_auth",
                                       "clear_korva_auth", "get_proxy_status", "set_openai_api_key",
                                       "get_openai_api_key_status", "clear_openai_api_key",
                                       "start_oauth_listener", "wait_for_oauth_callback",
                                       "exchange_oauth_code", "download_file", "reveal_file"));
}

TEST(CommandTable, FindsEachNameExactlyAndEveryOneHasABody) {
    for (const auto& command : registered_commands()) {
        EXPECT_EQ(find_command(command.name), &command) << command.name;
        EXPECT_NE(command.body, nullptr) << command.name;
        EXPECT_EQ(find_command(std::string(command.name) + " "), nullptr) << command.name;
    }
}

TEST(Dispatch, LeavesNamesThatAreNotExactlyACommandToTheFramework) {
    CommandHarness harness;
    const std::vector<std::string> names = {
        "Get_pending_pairings",
        "GET_PROXY_STATUS",
        "get_proxy_status ",
        " get_proxy_status",
        "get_proxy_statu",
        "get_proxy_statuss",
        std::string("get_proxy_status\0", 17),
        "",
        "reveal-file",
    };
    for (const auto& name : names) {
        bool answered = false;
        runtime::CommandCall call{name, "{}", [&answered](Answer) { answered = true; }};
        EXPECT_FALSE(dispatch_command(harness.run_time(), harness.managed(), std::move(call)))
            << "[" << name << "]";
        EXPECT_FALSE(answered) << "[" << name << "]";
        EXPECT_EQ(framework::command_not_found(name), "Command " + name + " not found");
    }
}

TEST(Dispatch, UsesTheSharedRunTimeByDefault) {
    CommandHarness harness;
    std::promise<Answer> promise;
    auto future = promise.get_future();
    runtime::CommandCall call{"get_proxy_status", "{}",
                              [&promise](Answer answer) { promise.set_value(std::move(answer)); }};
    ASSERT_TRUE(dispatch_command(harness.managed(), std::move(call)));
    EXPECT_EQ(shown(CommandHarness::wait(future)),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":false,)"
              R"("has_openai_key":false,"connected_apps":0,"pending_pairings":0})");
}

struct ArgumentCase {
    std::string command;
    std::string args;
    std::string answer;
};

TEST(Dispatch, RefusesArgumentsWithTheFirstFailingKeyInTableOrder) {
    const std::vector<ArgumentCase> cases = {
        {"approve_pairing", "{}",
         "invalid args `pairingCode` for command `approve_pairing`: command approve_pairing "
         "missing required key pairingCode"},
        {"approve_pairing", R"({"pairingcode":"12345678","pairing_code":"12345678"})",
         "invalid args `pairingCode` for command `approve_pairing`: command approve_pairing "
         "missing required key pairingCode"},
        {"revoke_app", R"({"appId":5})",
         "invalid args `appId` for command `revoke_app`: invalid type: integer `5`, expected a "
         "string"},
        {"revoke_app", R"({"appId":-3})",
         "invalid args `appId` for command `revoke_app`: invalid type: integer `-3`, expected a "
         "string"},
        {"revoke_app", R"({"appId":1.5})",
         "invalid args `appId` for command `revoke_app`: invalid type: floating point `1.5`, "
         "expected a string"},
        {"revoke_app", R"({"appId":null})",
         "invalid args `appId` for command `revoke_app`: invalid type: null, expected a string"},
        {"revoke_app", R"({"appId":false})",
         "invalid args `appId` for command `revoke_app`: invalid type: boolean `false`, expected "
         "a string"},
        {"revoke_app", R"({"appId":["a"]})",
         "invalid args `appId` for command `revoke_app`: invalid type: sequence, expected a "
         "string"},
        {"revoke_app", R"({"appId":{"id":"a"}})",
         "invalid args `appId` for command `revoke_app`: invalid type: map, expected a string"},
        {"set_korva_auth", "{}",
         "invalid args `accessToken` for command `set_korva_auth`: command set_korva_auth "
         "missing required key accessToken"},
        {"set_korva_auth", R"({"baseUrl":5})",
         "invalid args `accessToken` for command `set_korva_auth`: command set_korva_auth "
         "missing required key accessToken"},
        {"set_korva_auth", R"({"accessToken":1,"baseUrl":2})",
         "invalid args `accessToken` for command `set_korva_auth`: invalid type: integer `1`, "
         "expected a string"},
        {"set_korva_auth", R"({"accessToken":"token"})",
         "invalid args `baseUrl` for command `set_korva_auth`: command set_korva_auth missing "
         "required key baseUrl"},
        {"set_korva_auth", R"({"accessToken":"","baseUrl":null})",
         "invalid args `baseUrl` for command `set_korva_auth`: invalid type: null, expected a "
         "string"},
        {"set_openai_api_key", R"({"api_key":"sk-1"})",
         "invalid args `apiKey` for command `set_openai_api_key`: command set_openai_api_key "
         "missing required key apiKey"},
        // Text that is no JSON object carries no keys.
        {"approve_pairing", "",
         "invalid args `pairingCode` for command `approve_pairing`: "
         "command approve_pairing missing required key pairingCode"},
        {"approve_pairing", R"(["12345678"])",
         "invalid args `pairingCode` for command `approve_pairing`: command approve_pairing "
         "missing required key pairingCode"},
        {"approve_pairing", R"({"pairingCode":)",
         "invalid args `pairingCode` for command `approve_pairing`: command approve_pairing "
         "missing required key pairingCode"},
    };
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "instance-1"));
    log::Capture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(shown(harness.call(c.command, c.args)), error(c.answer))
            << c.command << " " << c.args;
    }
    // The bodies did not run: the pairing is still pending and nothing was stored or logged.
    auto pending = harness.run(harness.state().list_pending_pairings());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].pairing_code, created.pairing_code);
    EXPECT_EQ(shown(harness.call("get_proxy_status")),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":false,)"
              R"("has_openai_key":false,"connected_apps":0,"pending_pairings":1})");
    EXPECT_TRUE(capture.records().empty());
}

TEST(Dispatch, IgnoresKeysACommandDoesNotTake) {
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "instance-1"));
    for (std::string args : {R"({"extra":1,"more":[1,2]})", "", "null", "[]", "{}"}) {
        EXPECT_EQ(shown(harness.call("get_proxy_status", args)),
                  R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":false,)"
                  R"("has_openai_key":false,"connected_apps":0,"pending_pairings":1})")
            << args;
        EXPECT_EQ(shown(harness.call("get_openai_api_key_status", args)), "false") << args;
    }
    auto approved = harness.call("approve_pairing", R"({"appId":"x","pairingCode":")" +
                                                        created.pairing_code + R"(","n":null})");
    ASSERT_TRUE(approved.ok()) << approved.error();
    EXPECT_EQ(approved->size(), 38u);  // a JSON string of a 36-character id
}

TEST(Dispatch, AnswersNullForCommandsWithoutAValue) {
    CommandHarness harness;
    auto created = harness.run(harness.state().create_pairing("Sheet", "instance-1"));
    auto approved =
        harness.call("approve_pairing", R"({"pairingCode":")" + created.pairing_code + R"("})");
    ASSERT_TRUE(approved.ok());
    EXPECT_EQ(shown(harness.call("revoke_app", R"({"appId":)" + *approved + "}")), "null");
    EXPECT_EQ(shown(harness.call("set_korva_auth",
                                 R"({"accessToken":"t","baseUrl":"https://korva.example"})")),
              "null");
    EXPECT_EQ(shown(harness.call("clear_korva_auth")), "null");
    EXPECT_EQ(shown(harness.call("set_openai_api_key", R"({"apiKey":"sk-x"})")), "null");
    EXPECT_EQ(shown(harness.call("clear_openai_api_key")), "null");
}

TEST(Dispatch, AnswersAnErrorWhenNoProxyStateIsManaged) {
    CommandHarness harness;
    runtime::ManagedState empty;
    std::promise<Answer> promise;
    auto future = promise.get_future();
    runtime::CommandCall call{"get_proxy_status", "{}",
                              [&promise](Answer answer) { promise.set_value(std::move(answer)); }};
    ASSERT_TRUE(dispatch_command(harness.run_time(), empty, std::move(call)));
    EXPECT_EQ(shown(CommandHarness::wait(future)),
              error("Command get_proxy_status has no proxy state to work on"));
}

TEST(Dispatch, ACallOutlivesTheManagedStateItWasDispatchedWith) {
    CommandHarness harness;
    // Keeps the command waiting until the store it came from is gone.
    auto token = harness.run(harness.state().korva_access_token.write());
    std::promise<Answer> promise;
    auto future = promise.get_future();
    {
        auto store = std::make_unique<runtime::ManagedState>();
        store->manage(
            std::shared_ptr<proxy::ProxyState>(harness.managed().get<proxy::ProxyState>()));
        runtime::CommandCall call{"get_proxy_status", "{}", [&promise](Answer answer) {
                                      promise.set_value(std::move(answer));
                                  }};
        ASSERT_TRUE(dispatch_command(harness.run_time(), *store, std::move(call)));
    }
    token.unlock();
    EXPECT_EQ(shown(CommandHarness::wait(future)),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":false,)"
              R"("has_openai_key":false,"connected_apps":0,"pending_pairings":0})");
}

TEST(Dispatch, ACallThatWaitsHoldsUpNoOtherCall) {
    CommandHarness harness;
    // A writer on the token keeps get_proxy_status waiting at its first field.
    auto token = harness.run(harness.state().korva_access_token.write());
    auto status = harness.start("get_proxy_status");
    ASSERT_TRUE(harness.handled());

    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "false");
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

    *token = "set while the others waited";
    token.unlock();
    EXPECT_EQ(shown(CommandHarness::wait(status)),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":true,)"
              R"("has_openai_key":false,"connected_apps":0,"pending_pairings":0})");
}

TEST(Dispatch, ManyCallsAtOnceEachGetTheirOwnAnswer) {
    CommandHarness harness;
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 50; ++i) {
        answers.push_back(
            harness.start("set_openai_api_key", R"({"apiKey":"sk-)" + std::to_string(i) + R"("})"));
        answers.push_back(harness.start("get_openai_api_key_status"));
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto answer = CommandHarness::wait(answers[i]);
        ASSERT_TRUE(answer.ok()) << answer.error();
        if (i % 2 == 0) {
            EXPECT_EQ(*answer, "null");
        } else {
            EXPECT_THAT(*answer, ::testing::AnyOf("true", "false"));
        }
    }
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "true");
}

}  // namespace
}  // namespace vyk::commands
