#include "runtime/trim.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vyk::runtime {
namespace {

TEST(Trim, EachSetTakesItsOwnCharactersOnly) {
    struct Case {
        std::string_view set;
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {kCWhiteSpace, " \t\v\f\r\n a b \n\v", "a b"},
        {kWebWhiteSpace, "\f a \r\n", "a"},
        {kWebWhiteSpace, "\va\v", "\va\v"},  // no vertical tab in media types
        {kBlanksAndLineEnds, "\r\n a\t\r\n", "a"},
        {kBlanksAndLineEnds, "\fa", "\fa"},
        {kHttpWhiteSpace, " \ta\t ", "a"},
        {kHttpWhiteSpace, "\ra\n", "\ra\n"},
        {kCWhiteSpace, "", ""},
        {kCWhiteSpace, " \t ", ""},
        // Bytes of UTF-8 sequences are never in a set.
        {kCWhiteSpace, " \xC2\xA0 ", "\xC2\xA0"},
        {"/", "https://k.example/\xC3\xA9//", "https://k.example/\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text, c.set), c.trimmed) << c.text;
    }
}

TEST(Trim, StartAndEndAlone) {
    EXPECT_EQ(trim_start(" a ", " "), "a ");
    EXPECT_EQ(trim_end(" a ", " "), " a");
    EXPECT_EQ(trim_start("   ", " "), "");
    EXPECT_EQ(trim_end("   ", " "), "");
    // How a header line is trimmed: blanks before, blanks and the line end after.
    EXPECT_EQ(trim_end(trim_start("\t v\t\r\n", kHttpWhiteSpace), kBlanksAndLineEnds), "v");
}

TEST(TrimUnicodeWhiteSpace, LeavesInvalidAndNonSpaceSequencesAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" ", ""},
        {"\xC2\x85", ""},
        {"a", "a"},
        {" a b ", "a b"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // U+FEFF is no white space
        {"\x80 a", "\x80 a"},
        {"a \xC2", "a \xC2"},
        {"a\xE3\x80", "a\xE3\x80"},
        {"\xE2\x80\x80\xE2\x80\x81x\xE2\x80\x82", "x"},
        {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
        // Overlong forms of a space and of U+0085 are invalid, so no white space.
        {"\xC0\xA0"
         "a\xC0\xA0",
         "\xC0\xA0"
         "a\xC0\xA0"},
        {"\xE0\x82\x85"
         "a",
         "\xE0\x82\x85"
         "a"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_unicode_white_space(text), trimmed) << text;
    }
}

}  // namespace
}  // namespace vyk::runtime
