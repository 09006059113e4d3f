#pragma once
// Script sources of the security policy: a SHA-256 over the script text with its line ends
// made uniform, so a checkout with CR LF and one with LF give the same policy.

#include <string>
#include <string_view>

namespace vyk::framework {

// CR LF pairs first, then lone CRs, each become one LF.
std::string normalise_line_ends(std::string_view text);

// "'sha256-<standard Base64 with padding>'" of the normalised text.
std::string script_hash_source(std::string_view text);

}  // namespace vyk::framework
