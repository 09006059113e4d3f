// How argument values are named when they have the wrong type.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"

namespace vyk::proxy {
namespace {

TEST(CommandArgs, NamesTheValueFoundAndTheTypeExpected) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5", "invalid type: integer `5`, expected a string"},
        {"-5", "invalid type: integer `-5`, expected a string"},
        {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string"},
        {"2.5", "invalid type: floating point `2.5`, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"null", "invalid type: null, expected a string"},
        {"[]", "invalid type: sequence, expected a string"},
        {"{}", "invalid type: map, expected a string"},
        {"\"x\"", "invalid type: string \"x\", expected a string"},
    };
    for (const auto& [json, text] : cases) {
        EXPECT_EQ(invalid_type(nlohmann::json::parse(json), "a string"), text) << json;
    }
}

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
}  // namespace vyk::proxy
