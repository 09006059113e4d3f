#include "plugins/shell/open_rule.hpp"

#include <gtest/gtest.h>

#include <string>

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
        {"https://a\nb", false},         // "." takes no line break
        {"https://a\rb", false},
        {"https://ab\n", true},  // the second word character satisfies the "."
        {"https://_x", true},
        {"https://-x", false},
        {"https://\xc3\xa9x", false},  // word characters are ASCII only
        {"mailto:", false},
        {"mailto:a", false},
        {"tel:1 ", true},
        {"https:/x.example", false},
        {"http://a\tb", true},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(open_allowed(url), allowed) << url;
    }
}

// A URL comes from the page and from server-supplied values, so its length is not ours to choose;
// the check runs on the window's thread and must take any length in its stride.
TEST(ShellOpenRule, LongUrlsAreCheckedWithoutExhaustingTheStack) {
    for (const std::string prefix : {"https://", "http://", "mailto:", "tel:"}) {
        const std::string word(200'000, 'a');
        EXPECT_TRUE(open_allowed(prefix + word)) << prefix;
        EXPECT_TRUE(open_allowed(prefix + "x" + std::string(200'000, '/'))) << prefix;
        EXPECT_FALSE(open_allowed("file://" + word)) << prefix;
    }
}

}  // namespace
}  // namespace vyk::plugins::shell
