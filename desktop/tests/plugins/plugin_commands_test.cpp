// The plugin objects as the framework calls them: command names, argument objects, answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"
#include "plugins/plugins.hpp"
#include "support/patience.hpp"

namespace vyk::plugins {
namespace {

using ::testing::HasSubstr;

// Stands for the scope a grant would carry. Tests that pass none show what happens without it.
const framework::UrlScope kHttpsOnly{{"https://**"}, {}};

// Calls the plugin and waits for its one answer.
std::optional<Result<std::string>> call(framework::Plugin& plugin, std::string command,
                                        std::string args,
                                        std::optional<framework::UrlScope> scope = std::nullopt) {
    // Shared with the answer callback, so an answer that arrives after the wait below has timed
    // out still finds a live promise.
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    // The call carries the bare command and also the full name, such as "plugin:http|fetch". The
    // command is copied into both because each needs it.
    framework::PluginCall plugin_call{
        command,
        runtime::CommandCall{
            "plugin:" + std::string(plugin.name()) + "|" + command, std::move(args),
            [answer](Result<std::string> result) { answer->set_value(std::move(result)); }},
        std::move(scope)};
    // Static, so the reference handed to the plugin stays valid even if work goes on after this
    // function returns.
    static const runtime::ManagedState kState;
    // An empty optional means that the plugin does not know the command, which callers can tell
    // from a command that was handled and answered with an error.
    if (!plugin.handle(kState, std::move(plugin_call))) {
        return std::nullopt;
    }
    // A missing answer becomes an ordinary error after the time limit, so the test fails with a
    // text and does not hang.
    if (future.wait_for(testing::kPatience) != std::future_status::ready) {
        return Result<std::string>(fail("no answer"));
    }
    return future.get();
}

TEST(PluginCommands, NamesAndBridgeMembersInStartUpOrder) {
    const auto http = http_plugin();
    const auto shell = shell_plugin();
    const auto updater = updater_plugin();
    EXPECT_EQ(http->name(), "http");
    EXPECT_EQ(shell->name(), "shell");
    EXPECT_EQ(updater->name(), "updater");
    EXPECT_THAT(http->bridge_script(), HasSubstr("native.http = "));
    EXPECT_THAT(shell->bridge_script(), HasSubstr("native.shell = "));
    EXPECT_THAT(updater->bridge_script(), HasSubstr("native.updater = "));
}

TEST(PluginCommands, UnknownCommandsAreNotHandled) {
    auto http = http_plugin();
    auto shell = shell_plugin();
    // An error answer would fill the optional and fail this check. The plugin has to decline the
    // command altogether.
    EXPECT_FALSE(call(*http, "fetch_everything", "{}", kHttpsOnly));
    EXPECT_FALSE(call(*shell, "execute", "{}"));
}

TEST(PluginCommands, FetchRefusesOutOfScopeUrlsAndBadArguments) {
    auto http = http_plugin();
    // Pairs of arguments and a part of the expected error. The first two have a URL outside the
    // scope. The others lack a URL, give headers as an object, give a body that is not base64, or
    // are not an object at all, and the error must name what is wrong.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"method":"GET","url":"http://127.0.0.1:8443/health","headers":[]})", "not allowed"},
        {R"({"url":"file:///etc/passwd"})", "not allowed"},
        {R"({"method":"GET","headers":[]})", "`url`"},
        {R"({"url":"https://example.com","headers":{"a":"b"}})", "`headers`"},
        {R"({"url":"https://example.com","body":"@@@"})", "`body`"},
        {R"([1])", "expected an object"},
    };
    for (const auto& [args, expected] : cases) {
        const auto answer = call(*http, "fetch", args, kHttpsOnly);
        ASSERT_TRUE(answer) << args;
        ASSERT_FALSE(answer->ok()) << args;
        EXPECT_THAT(answer->error(), HasSubstr(expected)) << args;
    }
    // Without the grant's scope nothing passes.
    const auto unscoped = call(*http, "fetch", R"({"url":"https://example.com/"})");
    ASSERT_TRUE(unscoped && !unscoped->ok());
}

TEST(PluginCommands, FetchGivesAResourceIdThatCancelFrees) {
    auto http = http_plugin();
    const auto id = call(*http, "fetch",
                         R"({"method":"POST","url":"https://example.com/x",)"
                         R"("headers":[["content-type","text/plain"]],"body":"aGk="})",
                         kHttpsOnly);
    ASSERT_TRUE(id && id->ok()) << (id && !id->ok() ? id->error() : "");
    // The first star opens the optional and the second the result, leaving JSON text. The id is
    // passed on as the parsed number, just as a page would return it.
    const auto rid = nlohmann::json::parse(**id);
    ASSERT_TRUE(rid.is_number_unsigned());
    // Nothing has been sent up to here, so cancelling must free a request that was only prepared,
    // without any network traffic.
    const auto cancelled =
        call(*http, "fetch_cancel", nlohmann::json{{"rid", rid}}.dump(), kHttpsOnly);
    ASSERT_TRUE(cancelled && cancelled->ok());
    EXPECT_EQ(**cancelled, "null");
    // The freed id must now be unknown, which is what shows that the cancel released it.
    const auto sent = call(*http, "fetch_send", nlohmann::json{{"rid", rid}}.dump(), kHttpsOnly);
    ASSERT_TRUE(sent && !sent->ok());
    EXPECT_THAT(sent->error(), HasSubstr("not found"));
    // The id is a string here. The error names the argument and does not report an unknown
    // request, so the type is checked before the lookup.
    const auto bad = call(*http, "fetch_read_body", R"({"rid":"1"})", kHttpsOnly);
    ASSERT_TRUE(bad && !bad->ok());
    EXPECT_THAT(bad->error(), HasSubstr("`rid`"));
}

TEST(PluginCommands, ShellOpenRefusesUrlsOutsideItsRule) {
    auto shell = shell_plugin();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share"}) {
        const auto answer = call(*shell, "open", nlohmann::json{{"path", url}}.dump());
        ASSERT_TRUE(answer && !answer->ok()) << url;
        // Compares the whole message, since it repeats the refused URL and lists the link kinds
        // that are allowed.
        EXPECT_EQ(answer->error(), std::string("Refusing to open \"") + url +
                                       "\": only http(s), mailto: and tel: links may be opened");
    }
    // Without a path the call must still be answered, with an error.
    const auto missing = call(*shell, "open", "{}");
    ASSERT_TRUE(missing && !missing->ok());
}

TEST(PluginCommands, UpdaterCheckRejectsWithTheShippedPlaceholders) {
    auto updater = updater_plugin();
    framework::Context context;
    context.version = "0.1.0";
    const nlohmann::json settings = {
        {"endpoints",
         {"https://updates.example.invalid/vyk-desktop/{{target}}/{{arch}}/{{current_version}}"}},
        {"pubkey", "REPLACE-WITH-THE-UPDATE-SIGNING-PUBLIC-KEY"}};
    // Init accepts this pubkey text although it is not a usable key. The refusal comes only with
    // the check command, so a start with these settings still succeeds.
    ASSERT_TRUE(updater->init(context, settings).ok());
    const auto answer = call(*updater, "check", "{}");
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_THAT(answer->error(), HasSubstr("public key"));
    // No check has found an update, so no id is valid for a download.
    const auto unknown = call(*updater, "download", R"({"rid":42})");
    ASSERT_TRUE(unknown && !unknown->ok());
    EXPECT_THAT(unknown->error(), HasSubstr("not found"));

    // The running version is parsed during init, so a text that is not a version fails there and
    // not at the first check.
    framework::Context bad_version;
    bad_version.version = "one";
    EXPECT_FALSE(updater_plugin()->init(bad_version, settings).ok());
}

}  // namespace
}  // namespace vyk::plugins
