// Reading command arguments by key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"

namespace vyk::commands {
namespace {

TEST(CommandArgs, ReadsStringsByExactKeyAndReportsTheCommandName) {
    CommandArgs args("revoke_app", R"({"appId":"a\u00fc","AppId":3,"n":null})");
    EXPECT_EQ(args.command(), "revoke_app");
    auto app_id = args.string("appId");
    ASSERT_TRUE(app_id.ok());
    EXPECT_EQ(*app_id, "a\xC3\xBC");
    EXPECT_EQ(args.string("AppId").error(),
              "invalid args `AppId` for command `revoke_app`: invalid type: integer `3`, expected "
              "a string");
    EXPECT_EQ(args.string("appid").error(),
              "invalid args `appid` for command `revoke_app`: command revoke_app missing required "
              "key appid");
    ASSERT_NE(args.find("n"), nullptr);
    EXPECT_TRUE(args.find("n")->is_null());
    EXPECT_EQ(args.find("m"), nullptr);
}

TEST(CommandArgs, TakesInvalidTextAsAnObjectWithoutKeys) {
    for (std::string text : {"", "{", "[1]", "\"appId\"", "{\"appId\":\"\xFF\"}", "{} {}"}) {
        CommandArgs args("revoke_app", text);
        EXPECT_EQ(args.find("appId"), nullptr) << text;
    }
}

}  // namespace
}  // namespace vyk::commands
