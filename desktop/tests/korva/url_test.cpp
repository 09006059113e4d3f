/*
 * Checks two pure string helpers for URLs: one strips slashes from the end, the other hides user
 * information before a URL is logged.
 */
#include "korva/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vyk::korva {
namespace {

TEST(TrimTrailingSlashes, Table) {
    EXPECT_EQ(trim_trailing_slashes("https://k.example/"), "https://k.example");
    EXPECT_EQ(trim_trailing_slashes("https://k.example///"), "https://k.example");
    // Nothing but slashes shrinks to an empty string; no scheme or host is required.
    EXPECT_EQ(trim_trailing_slashes("///"), "");
    EXPECT_EQ(trim_trailing_slashes(""), "");
    EXPECT_EQ(trim_trailing_slashes("https://k.example/a/b"), "https://k.example/a/b");
    EXPECT_EQ(trim_trailing_slashes("https://k.example/\xC3\xA9//"), "https://k.example/\xC3\xA9");
}

TEST(UrlForLog, MasksOnlyTheUserPartOfTheAuthority) {
    // The authority ends at the first slash, question mark or hash, and its last @ ends the user
    // part: a@b@h becomes ***@h. An empty user part is masked too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://korva.example", "https://korva.example"},
        {"http://", "http://"},
        {"https://u:p@h", "https://***@h"},
        {"https://u@h:1/p", "https://***@h:1/p"},
        {"https://a@b@h/p", "https://***@h/p"},
        {"https://h/path@x", "https://h/path@x"},
        {"https://h?q=a@b", "https://h?q=a@b"},
        {"https://h#a@b", "https://h#a@b"},
        {"https://@h", "https://***@h"},
    };
    for (const auto& [url, logged] : cases) {
        EXPECT_EQ(url_for_log(url), logged) << url;
    }
}

}  // namespace
}  // namespace vyk::korva
