#include "plugins/shell/open_rule.hpp"

#include <array>

namespace vyk::plugins::shell {

namespace {

// ASCII only, as the rule's \w is in the classic locale.
bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The rule's "." takes every character but the two line terminators.
bool any_character(char c) {
    return c != '\n' && c != '\r';
}

}  // namespace

// The rule reduces to a fixed prefix, one word character and one more character: the greedy
// "\w+" can always give back all but its first character to ".+", and nothing after that matters
// because the search is not anchored at the end. Looking at two characters keeps the check
// constant in time and stack whatever the URL's length.
bool open_allowed(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://",
                                                               "https://"};
    for (const std::string_view prefix : kPrefixes) {
        if (url.size() >= prefix.size() + 2 && url.starts_with(prefix) &&
            word_character(url[prefix.size()]) && any_character(url[prefix.size() + 1])) {
            return true;
        }
    }
    return false;
}

}  // namespace vyk::plugins::shell
