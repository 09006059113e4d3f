#pragma once
// The pages the browser shows after the sign-in redirect reached the loopback listener.

#include <string>
#include <string_view>

namespace vyk::signin {

// Text made safe to place in HTML content or a quoted attribute: & < > " ' become
// character references.
std::string escape_html(std::string_view text);

// The sign-in worked; the tab closes itself after three seconds.
std::string oauth_success_page();
// The identity provider reported an error; `description` is shown as text.
std::string oauth_failure_page(std::string_view description);
// The redirect carried neither a code nor an error.
std::string oauth_no_code_page();

}  // namespace vyk::signin
