/*
 * Builds the small HTML pages shown after a sign-in redirect. The three page builders hand a
 * title, a card and an optional script to page(), which wraps them in one document with the shared
 * style. page() and failure_card() insert their arguments as they are, so escaping is the caller's
 * part, done with escape_html where the text comes from outside.
 */
#include "signin/signin_pages.hpp"

#include <fmt/format.h>

namespace vyk::signin {

namespace {

// The braces stand single because this text is an argument to fmt::format; inside the format
// string they would have to be doubled.
constexpr std::string_view kSharedStyle =
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,'Helvetica Neue',"
    "Arial,sans-serif;display:flex;justify-content:center;align-items:center;height:100vh;"
    "margin:0;background:#1a1a2e;color:#eee}"
    ".card{background:#16213e;border-radius:12px;padding:40px;text-align:center;"
    "max-width:400px;box-shadow:0 4px 20px rgba(0,0,0,0.3)}"
    "h1{font-size:24px;margin:0 0 12px 0}"
    "h1.failed{color:#e74c3c}"
    "h1.succeeded{color:#2ecc71}"
    "p{color:#aaa;margin:0}"
    ".check{font-size:48px;margin-bottom:16px}";

std::string page(std::string_view title, std::string_view card, std::string_view script) {
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>{}</title>\n<style>{}</style>\n</head>\n<body>\n<div class=\"card\">\n{}</div>\n"
        "{}</body>\n</html>\n",
        title, kSharedStyle, card, script);
}

std::string failure_card(std::string_view paragraph_html) {
    return fmt::format("<h1 class=\"failed\">Sign In Failed</h1>\n<p>{}</p>\n", paragraph_html);
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the & of an inserted reference is not escaped again: a<b gives
    // a&lt;b. The bytes of multi-byte UTF-8 characters match no case and pass unchanged.
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string oauth_success_page() {
    // A browser may refuse to close a tab that no script opened, so the card also tells the user
    // to do it.
    return page("Sign In Successful",
                "<div class=\"check\">\u2713</div>\n"
                "<h1 class=\"succeeded\">Sign In Successful</h1>\n"
                "<p>You can close this tab and return to the app.</p>\n",
                "<script>setTimeout(function(){window.close();},3000);</script>\n");
}

std::string oauth_failure_page(std::string_view description) {
    return page("Sign In Failed", failure_card(escape_html(description)), "");
}

std::string oauth_no_code_page() {
    return page("Sign In Failed", failure_card("No authorization code received."), "");
}

}  // namespace vyk::signin
