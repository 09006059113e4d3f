/*
 * Checks the HTML that the listener sends to the browser, by calling the page functions directly
 * without a server. The failure page takes outside text and passes it through the escaping, which
 * is tested alone first; the success and no-code pages have fixed text. The checks look for
 * substrings, so the layout may change as long as these pieces remain.
 */
#include "signin/signin_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vyk::signin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(OAuthPages, EscapeHtmlWritesTheFiveSpecialCharactersAsReferences) {
    EXPECT_EQ(escape_html(R"(<script>alert("x") & 'y'</script>)"),
              "&lt;script&gt;alert(&quot;x&quot;) &amp; &#39;y&#39;&lt;/script&gt;");
    // Bytes outside the five characters pass through unchanged, including the multi-byte UTF-8
    // letter.
    EXPECT_EQ(escape_html("plain text, ümlaut"), "plain text, ümlaut");
    // Text that is already escaped gets escaped again, so the function must be applied exactly
    // once to raw text.
    EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
}

TEST(OAuthPages, FailurePageShowsTheDescriptionAsText) {
    std::string page = oauth_failure_page("<img src=x onerror=alert(1)> \"quoted\"");
    EXPECT_THAT(page, HasSubstr("<title>Sign In Failed</title>"));
    EXPECT_THAT(page, HasSubstr(">Sign In Failed</h1>"));
    EXPECT_THAT(page, HasSubstr("<p>&lt;img src=x onerror=alert(1)&gt; &quot;quoted&quot;</p>"));
    // The word onerror may remain, since without an opening "<img" it is plain text inside the
    // paragraph.
    EXPECT_THAT(page, Not(HasSubstr("<img")));
    EXPECT_THAT(page, Not(HasSubstr("<script")));
}

TEST(OAuthPages, NoCodeAndSuccessPages) {
    std::string no_code = oauth_no_code_page();
    EXPECT_THAT(no_code, HasSubstr("<title>Sign In Failed</title>"));
    EXPECT_THAT(no_code, HasSubstr("<p>No authorization code received.</p>"));
    // Of the two pages here, only the success page carries a script, the one that calls
    // window.close().
    EXPECT_THAT(no_code, Not(HasSubstr("<script")));

    std::string success = oauth_success_page();
    EXPECT_THAT(success, HasSubstr("<title>Sign In Successful</title>"));
    EXPECT_THAT(success, HasSubstr("\u2713"));
    EXPECT_THAT(success, HasSubstr(">Sign In Successful</h1>"));
    EXPECT_THAT(success, HasSubstr("<p>You can close this tab and return to the app.</p>"));
    EXPECT_THAT(success, HasSubstr("window.close()"));
    EXPECT_THAT(success, HasSubstr("3000"));
}

TEST(OAuthPages, AllThreeShareTheCardStyleAndHeadingColours) {
    for (const std::string& page :
         {oauth_success_page(), oauth_failure_page("x"), oauth_no_code_page()}) {
        for (const char* rule :
             {"background:#1a1a2e", "color:#eee", "background:#16213e", "border-radius:12px",
              "padding:40px", "max-width:400px", "box-shadow:0 4px 20px rgba(0,0,0,0.3)",
              "height:100vh", "margin:0", "sans-serif", "font-size:24px", "color:#aaa"}) {
            EXPECT_THAT(page, HasSubstr(rule));
        }
        EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
    }
    // The heading's class selects its colour, so the class is checked on each page. The no-code
    // page counts as a failure, although it has its own function.
    EXPECT_THAT(oauth_success_page(), HasSubstr("<h1 class=\"succeeded\">"));
    EXPECT_THAT(oauth_success_page(), HasSubstr("#2ecc71"));
    EXPECT_THAT(oauth_failure_page("x"), HasSubstr("<h1 class=\"failed\">"));
    EXPECT_THAT(oauth_no_code_page(), HasSubstr("<h1 class=\"failed\">"));
    EXPECT_THAT(oauth_no_code_page(), HasSubstr("#e74c3c"));
}

}  // namespace
}  // namespace vyk::signin
