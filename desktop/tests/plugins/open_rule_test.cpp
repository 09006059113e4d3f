#include "plugins/shell/open_rule.hpp"

#include <gtest/gtest.h>

namespace vyk::plugins::shell {
namespace {

TEST(ShellOpenRule, AllowsWebMailAndTelephoneLinksOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true},
        {"http://example.com", true},
        {"https://a.b", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", false},  // "+" is not a word character
        {"tel:5551234", true},
        {"https://x", false},  // the rule wants something after the first word character
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"ftp://example.com/x", false},
        {"vyk://localhost/index.html", false},
        {" https://example.com", false},
        {"/usr/bin/xterm", false},
        {"", false},
        {"HTTPS://example.com", false},  // the rule is case-sensitive
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(open_allowed(url), allowed) << url;
    }
}

}  // namespace
}  // namespace vyk::plugins::shell
