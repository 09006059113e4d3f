// The exact bytes of the record answers the page reads: keys in declared order, compact, text
// as UTF-8 with the escapes JSON needs and a stray byte replaced by U+FFFD.

#include <gtest/gtest.h>

#include <string>

#include "support/command_harness.hpp"

namespace vyk::commands {
namespace {

using namespace std::chrono_literals;
using test_support::CommandHarness;
using test_support::shown;

// A name that needs every kind of writing: a quote, a backslash, a control character, a
// non-ASCII letter and a byte that is not UTF-8.
const std::string kAwkwardName = "Q\"\\\x01\xC3\xBC\xFF";
const std::string kAwkwardJson = R"("Q\"\\\u0001)"
                                 "\xC3\xBC\xEF\xBF\xBD\"";

TEST(AnswerBytes, PairingListsAndStatus) {
    CommandHarness harness;
    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    EXPECT_EQ(shown(harness.call("get_connected_apps")), "[]");

    const auto first = harness.run(harness.state().create_pairing(kAwkwardName, "inst-1"));
    harness.clock().advance(1500ms);
    EXPECT_EQ(shown(harness.call("get_pending_pairings")),
              R"([{"instance_id":"inst-1","app_name":)" + kAwkwardJson + R"(,"pairing_code":")" +
                  first.pairing_code + R"(","seconds_remaining":298}])");

    auto approved =
        harness.call("approve_pairing", R"({"pairingCode":")" + first.pairing_code + "\"}");
    ASSERT_TRUE(approved.ok()) << approved.error();
    const std::string app_id = approved->substr(1, approved->size() - 2);
    harness.clock().advance(2s);
    EXPECT_EQ(shown(harness.call("get_connected_apps")),
              R"([{"app_id":")" + app_id + R"(","app_name":)" + kAwkwardJson +
                  R"(,"connected_seconds_ago":2,"last_activity_seconds_ago":2,)"
                  R"("request_count":0,"expires_in_seconds":28798}])");

    harness.run(harness.state().create_pairing("B", "inst-2"));
    ASSERT_TRUE(
        harness.call("set_korva_auth", R"({"accessToken":"t","baseUrl":"https://k"})").ok());
    ASSERT_TRUE(harness.call("set_openai_api_key", R"({"apiKey":"sk-1"})").ok());
    EXPECT_EQ(shown(harness.call("get_proxy_status")),
              R"({"address":"http://127.0.0.1:8443","running":true,"has_korva_auth":true,)"
              R"("has_openai_key":true,"connected_apps":1,"pending_pairings":1})");
}

}  // namespace
}  // namespace vyk::commands
