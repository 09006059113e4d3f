#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/command_router.hpp"
#include "framework/permissions.hpp"

namespace vyk::framework {
namespace {

constexpr std::string_view kOrigin = "vyk://localhost";

PermissionTable sample_table() {
    PermissionTable table;
    table.scopes.push_back({{"https://**"}, {}});
    table.scopes.push_back({{"https://*.example.com/api/*"}, {"https://bad.example.com/**"}});
    table.grants.push_back({"plugin:http|fetch", {"main"}, true, 0});
    table.grants.push_back({"plugin:shell|open", {"main"}, true, std::nullopt});
    table.grants.push_back({"plugin:remote|thing", {"main", "other"}, false, std::nullopt});
    table.grants.push_back({"plugin:broken|scope", {"main"}, true, 9});
    return table;
}

TEST(GrantCheck, Table) {
    const auto table = sample_table();
    struct Case {
        const char* command;
        const char* window;
        const char* origin;
        bool granted;
    };
    const Case cases[] = {
        {"plugin:http|fetch", "main", "vyk://localhost", true},
        {"plugin:shell|open", "main", "vyk://localhost", true},
        {"plugin:http|fetch", "other", "vyk://localhost", false},
        {"plugin:http|fetch", "main", "https://evil.example", false},
        {"plugin:http|fetch", "main", "vyk://localhost.evil", false},
        {"plugin:http|fetch", "Main", "vyk://localhost", false},
        {"plugin:http|Fetch", "main", "vyk://localhost", false},
        {"plugin:http|fetch ", "main", "vyk://localhost", false},
        {"plugin:http|fetch_send", "main", "vyk://localhost", false},
        {"plugin:shell|execute", "main", "vyk://localhost", false},
        {"plugin:window|set_title", "main", "vyk://localhost", false},
        {"get_pending_pairings", "main", "vyk://localhost", false},
        {"plugin:remote|thing", "other", "https://remote.example", true},
        {"plugin:broken|scope", "main", "vyk://localhost", false},
    };
    for (const Case& c : cases) {
        const bool granted =
            find_grant(table, c.command, Caller{c.window, c.origin}, kOrigin) != nullptr;
        EXPECT_EQ(granted, c.granted) << c.command << " " << c.window << " " << c.origin;
    }
}

TEST(UrlScope, Table) {
    const auto table = sample_table();
    struct Case {
        std::size_t scope;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {0, "https://example.com/", true},
        {0, "https://any.host:8443/a/b?c=d", true},
        {0, "https://", true},
        {0, "http://example.com/", false},
        {0, "http://127.0.0.1:8443/pair/init", false},
        {0, "file:///etc/passwd", false},
        {0, " https://example.com/", false},
        {1, "https://a.example.com/api/x", true},
        {1, "https://a.example.com/api/x/y", false},
        {1, "https://a.b.example.com/api/x", true},
        {1, "https://bad.example.com/api/x", false},
        {1, "https://example.com/api/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scope_allows(table.scopes[c.scope], c.url), c.allowed) << c.scope << " " << c.url;
    }
}

TEST(PluginCommandName, Parsing) {
    auto parsed = parse_plugin_command("plugin:http|fetch_send");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->plugin, "http");
    EXPECT_EQ(parsed->command, "fetch_send");
    for (const char* bad :
         {"plugin:http", "plugin:|fetch", "plugin:http|", "http|fetch", "Plugin:http|fetch", ""}) {
        EXPECT_FALSE(parse_plugin_command(bad)) << bad;
    }
}

class RecordingPlugin : public Plugin {
  public:
    explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(const runtime::ManagedState&, PluginCall call) override {
        calls.push_back(call.command);
        scopes.push_back(call.scope);
        if (call.command == "unknown") {
            return false;
        }
        if (call.command == "open" && call.call.args_json == "throw") {
            throw std::runtime_error("no such launcher");
        }
        call.call.reply(std::string("\"from ") + name_ + "\"");
        return true;
    }
    std::vector<std::string> calls;
    std::vector<std::optional<UrlScope>> scopes;

  private:
    std::string name_;
};

struct RouterFixture : ::testing::Test {
    PermissionTable table = sample_table();
    RecordingPlugin http{"http"};
    RecordingPlugin shell{"shell"};
    std::vector<std::string> handled;
    runtime::ManagedState state;
    CommandRouter router;

    void SetUp() override {
        table.grants.push_back({"plugin:http|unknown", {"main"}, true, std::nullopt});
        router.permissions = &table;
        router.app_origin = std::string(kOrigin);
        router.plugins = {&http, &shell};
        router.state = &state;
        router.handler = [this](const runtime::ManagedState&, runtime::CommandCall call) {
            if (call.name == "throwing_command") {
                throw std::length_error("too long");
            }
            if (call.name != "get_proxy_status") {
                return false;
            }
            handled.push_back(call.args_json);
            call.reply(std::string("{\"running\":true}"));
            return true;
        };
    }

    // The answers of one call, in the order given.
    std::vector<std::string> call(const std::string& name, std::string_view window = "main",
                                  std::string_view origin = kOrigin, std::string args = "{}") {
        auto answers = std::make_shared<std::vector<std::string>>();
        router.route(Caller{window, origin},
                     runtime::CommandCall{name, std::move(args), [answers](Result<std::string> r) {
                                              answers->push_back(r.ok() ? "ok:" + r.value()
                                                                        : "err:" + r.error());
                                          }});
        return *answers;
    }
};

TEST_F(RouterFixture, OwnCommandsReachTheHandlerWithoutAGrant) {
    EXPECT_EQ(call("get_proxy_status"), std::vector<std::string>{"ok:{\"running\":true}"});
    EXPECT_EQ(call("get_proxy_status", "other", "https://x.example"),
              std::vector<std::string>{"ok:{\"running\":true}"});
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(RouterFixture, UnknownNamesAreNotFoundWithTheNameAsCalled) {
    EXPECT_EQ(call("Get_Proxy_Status"),
              std::vector<std::string>{"err:Command Get_Proxy_Status not found"});
    EXPECT_EQ(call("get_proxy_status "),
              std::vector<std::string>{"err:Command get_proxy_status  not found"});
    EXPECT_EQ(call("plugin:http|unknown"),
              std::vector<std::string>{"err:Command plugin:http|unknown not found"});
}

TEST_F(RouterFixture, PluginCommandsNeedAGrantForWindowAndOrigin) {
    EXPECT_EQ(call("plugin:shell|open"), std::vector<std::string>{"ok:\"from shell\""});
    EXPECT_EQ(call("plugin:shell|execute"),
              std::vector<std::string>{"err:Command plugin:shell|execute not allowed: no "
                                       "permission grants it to window \"main\" at "
                                       "vyk://localhost"});
    EXPECT_EQ(call("plugin:shell|open", "other").size(), 1u);
    EXPECT_EQ(call("plugin:shell|open", "other").front().substr(0, 4), "err:");
    EXPECT_EQ(call("plugin:shell|open", "main", "https://evil.example").front().substr(0, 4),
              "err:");
    EXPECT_EQ(call("plugin:window|set_title").front().substr(0, 4), "err:");
    EXPECT_EQ(shell.calls, std::vector<std::string>{"open"});
    EXPECT_TRUE(handled.empty());
}

TEST_F(RouterFixture, ScopedGrantHandsItsScopeToThePlugin) {
    EXPECT_EQ(call("plugin:http|fetch"), std::vector<std::string>{"ok:\"from http\""});
    ASSERT_EQ(http.scopes.size(), 1u);
    ASSERT_TRUE(http.scopes[0]);
    EXPECT_EQ(http.scopes[0]->allow, std::vector<std::string>{"https://**"});
}

// The window's thread routes every call; a command that throws is one refused call, and the next
// call is served as before.
TEST_F(RouterFixture, ACommandThatThrowsIsAnsweredWithItsFailure) {
    EXPECT_EQ(call("plugin:shell|open", "main", kOrigin, "throw"),
              std::vector<std::string>{"err:Command plugin:shell|open failed: no such launcher"});
    EXPECT_EQ(call("throwing_command"),
              std::vector<std::string>{"err:Command throwing_command failed: too long"});
    EXPECT_EQ(call("plugin:shell|open"), std::vector<std::string>{"ok:\"from shell\""});
    EXPECT_EQ(call("get_proxy_status"), std::vector<std::string>{"ok:{\"running\":true}"});
}

TEST(ReplyOnce, OnlyTheFirstAnswerGoesThrough) {
    std::vector<std::string> answers;
    auto reply = reply_once(
        [&](Result<std::string> r) { answers.push_back(r.ok() ? r.value() : r.error()); });
    auto copy = reply;
    reply(std::string("first"));
    copy(fail("second"));
    reply(std::string("third"));
    EXPECT_EQ(answers, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace vyk::framework
