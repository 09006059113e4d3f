// The server credential and chat-key commands: what they accept, what they store, what they
// log, and that a refusal leaves the earlier values in place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/credential_commands.hpp"
#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "support/command_harness.hpp"

namespace vyk::commands {
namespace {

using test_support::CommandHarness;
using test_support::error;
using test_support::shown;

constexpr const char* kCommandsTarget = "vyk_app::proxy::commands";

std::string auth_args(const std::string& token, const std::string& url) {
    return nlohmann::json{{"accessToken", token}, {"baseUrl", url}}.dump();
}

std::string key_args(const std::string& key) {
    return nlohmann::json{{"apiKey", key}}.dump();
}

struct Credentials {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
    std::optional<std::string> chat_key;
};

Credentials stored(CommandHarness& harness) {
    return harness.run([](proxy::ProxyState& state) -> runtime::Task<Credentials> {
        Credentials credentials;
        credentials.token = *co_await state.korva_access_token.read();
        credentials.base_url = *co_await state.korva_base_url.read();
        credentials.chat_key = *co_await state.openai_api_key.read();
        co_return credentials;
    }(harness.state()));
}

bool has_korva_auth(CommandHarness& harness) {
    return nlohmann::json::parse(*harness.call("get_proxy_status"))["has_korva_auth"];
}

TEST(SetKorvaAuth, StoresTokenAndBaseUrlExactlyAsGiven) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"eyJ.token.sig", "https://korva.example"},
        {" ", "http://"},
        {"token", "https://korva.example/api///"},
        {"token", "http://localhost:8080/"},
    };
    CommandHarness harness;
    for (const auto& [token, url] : accepted) {
        log::Capture capture;
        EXPECT_EQ(shown(harness.call("set_korva_auth", auth_args(token, url))), "null") << url;
        auto now = stored(harness);
        EXPECT_EQ(now.token, token);
        EXPECT_EQ(now.base_url, url);
        EXPECT_TRUE(capture.contains(log::Level::Info, kCommandsTarget,
                                     "Korva auth configured for: " + url));
        EXPECT_EQ(capture.records().size(), 1u);
    }
    EXPECT_TRUE(has_korva_auth(harness));
}

TEST(SetKorvaAuth, RefusesWithTheFirstFailingCheckAndKeepsTheEarlierValues) {
    struct Case {
        std::string token, url, text;
    };
    const std::vector<Case> refused = {
        {"", "", "Access token cannot be empty"},
        {"", "https://korva.example", "Access token cannot be empty"},
        {"token", "", "Base URL cannot be empty"},
        {"token", "HTTPS://korva.example", "Base URL must start with http:// or https://"},
        {"token", "Http://korva.example", "Base URL must start with http:// or https://"},
        {"token", " https://korva.example", "Base URL must start with http:// or https://"},
        {"token", "ftp://korva.example", "Base URL must start with http:// or https://"},
        {"token", "https:/korva.example", "Base URL must start with http:// or https://"},
        {"token", "https:", "Base URL must start with http:// or https://"},
        {"token", "korva.example", "Base URL must start with http:// or https://"},
    };
    CommandHarness harness;
    ASSERT_EQ(shown(harness.call("set_korva_auth", auth_args("first-token", "https://a.example"))),
              "null");
    log::Capture capture;
    for (const auto& c : refused) {
        EXPECT_EQ(shown(harness.call("set_korva_auth", auth_args(c.token, c.url))), error(c.text))
            << "[" << c.token << "] [" << c.url << "]";
    }
    auto now = stored(harness);
    EXPECT_EQ(now.token, "first-token");
    EXPECT_EQ(now.base_url, "https://a.example");
    EXPECT_TRUE(has_korva_auth(harness));
    EXPECT_TRUE(capture.records().empty());
}

TEST(SetKorvaAuth, NeverLogsTheTokenOrCredentialsWrittenIntoTheUrl) {
    CommandHarness harness;
    log::Capture capture;
    const std::string token = "secret-bearer-7f3a9c";
    EXPECT_EQ(shown(harness.call("set_korva_auth",
                                 auth_args(token, "https://alice:hunter2@korva.example/x@y"))),
              "null");
    EXPECT_EQ(stored(harness).base_url, "https://alice:hunter2@korva.example/x@y");
    EXPECT_TRUE(capture.contains(log::Level::Info, kCommandsTarget,
                                 "Korva auth configured for: https://***@korva.example/x@y"));
    EXPECT_FALSE(capture.any_message_contains(token));
    EXPECT_FALSE(capture.any_message_contains("hunter2"));
}

TEST(ClearKorvaAuth, RemovesBothValuesAndAlwaysAnswersNull) {
    CommandHarness harness;
    {
        log::Capture capture;
        EXPECT_EQ(shown(harness.call("clear_korva_auth")), "null");
        EXPECT_TRUE(capture.contains(log::Level::Info, kCommandsTarget, "Korva auth cleared"));
    }
    ASSERT_EQ(shown(harness.call("set_korva_auth", auth_args("token", "https://a.example"))),
              "null");
    EXPECT_EQ(shown(harness.call("clear_korva_auth", R"({"ignored":true})")), "null");
    auto now = stored(harness);
    EXPECT_FALSE(now.token.has_value());
    EXPECT_FALSE(now.base_url.has_value());
    EXPECT_FALSE(has_korva_auth(harness));
}

TEST(SetOpenAiApiKey, StoresTheKeyTrimmedOfUnicodeWhiteSpace) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"sk-", "sk-"},
        {"sk-abc123", "sk-abc123"},
        {"  sk-abc\n", "sk-abc"},
        {"\t\r\n\v\fsk-abc \x0b", "sk-abc"},
        {"\xE3\x80\x80sk-abc\xE2\x80\xA9", "sk-abc"},              // U+3000, U+2029
        {"\xC2\xA0\xC2\x85sk-abc\xE1\x9A\x80", "sk-abc"},          // U+00A0, U+0085, U+1680
        {"\xE2\x80\x8Ask-abc\xE2\x80\xAF\xE2\x81\x9F", "sk-abc"},  // U+200A, U+202F, U+205F
        {"sk-a b", "sk-a b"},
        {"sk-abc\xE2\x80\x8B", "sk-abc\xE2\x80\x8B"},  // U+200B is no white space
    };
    CommandHarness harness;
    for (const auto& [given, kept] : accepted) {
        log::Capture capture;
        EXPECT_EQ(shown(harness.call("set_openai_api_key", key_args(given))), "null") << given;
        EXPECT_EQ(stored(harness).chat_key, kept);
        EXPECT_TRUE(
            capture.contains(log::Level::Info, kCommandsTarget, "OpenAI API key configured"));
        EXPECT_EQ(capture.records().size(), 1u);
        EXPECT_FALSE(capture.any_message_contains("sk-"));
        EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "true");
    }
}

TEST(SetOpenAiApiKey, RefusesEmptyAndMisshapenKeysAndKeepsTheEarlierOne) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "API key cannot be empty"},
        {" \t\n", "API key cannot be empty"},
        {"\t\xC2\xA0\xE3\x80\x80", "API key cannot be empty"},
        {"SK-abc", "Invalid API key format (should start with sk-)"},
        {"Sk-abc", "Invalid API key format (should start with sk-)"},
        {"sk", "Invalid API key format (should start with sk-)"},
        {"s", "Invalid API key format (should start with sk-)"},
        {"sk_abc", "Invalid API key format (should start with sk-)"},
        {"pk-abc", "Invalid API key format (should start with sk-)"},
        {"x sk-abc", "Invalid API key format (should start with sk-)"},
        {"\xE2\x80\x8Bsk-abc", "Invalid API key format (should start with sk-)"},
    };
    CommandHarness harness;
    ASSERT_EQ(shown(harness.call("set_openai_api_key", key_args("sk-first"))), "null");
    log::Capture capture;
    for (const auto& [given, text] : refused) {
        EXPECT_EQ(shown(harness.call("set_openai_api_key", key_args(given))), error(text)) << given;
    }
    EXPECT_EQ(stored(harness).chat_key, "sk-first");
    EXPECT_TRUE(capture.records().empty());
}

TEST(OpenAiApiKeyStatus, FollowsSetAndClear) {
    CommandHarness harness;
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "false");
    {
        log::Capture capture;
        EXPECT_EQ(shown(harness.call("clear_openai_api_key")), "null");
        EXPECT_TRUE(capture.contains(log::Level::Info, kCommandsTarget, "OpenAI API key cleared"));
    }
    ASSERT_EQ(shown(harness.call("set_openai_api_key", key_args("sk-abc"))), "null");
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "true");
    auto status = nlohmann::json::parse(*harness.call("get_proxy_status"));
    EXPECT_EQ(status["has_openai_key"], true);
    EXPECT_EQ(status["has_korva_auth"], false);

    {
        log::Capture capture;
        EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "true");
        EXPECT_TRUE(capture.records().empty());
    }
    EXPECT_EQ(shown(harness.call("clear_openai_api_key")), "null");
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "false");
    EXPECT_FALSE(stored(harness).chat_key.has_value());

    // An empty stored value counts as no key.
    harness.run([](proxy::ProxyState& state) -> runtime::Task<void> {
        *co_await state.openai_api_key.write() = std::string();
    }(harness.state()));
    EXPECT_EQ(shown(harness.call("get_openai_api_key_status")), "false");
}

}  // namespace
}  // namespace vyk::commands
