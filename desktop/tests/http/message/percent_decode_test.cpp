/*
 * Runs percent_decode over a table of texts, with plus signs either kept or turned into blanks.
 */
#include "http/message/percent_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyk::http {
namespace {

TEST(PercentDecode, EscapesBecomeBytesAndMalformedOnesStay) {
    struct Case {
        std::string_view text;
        PlusSign plus;
        std::string bytes;
    };
    // In "%%41" the first percent sign has no two hex digits after it and stays, then %41 gives A.
    // The explicit length 2 keeps the zero byte in the expected string.
    const Case cases[] = {
        {"a%2Fb%2fc", PlusSign::kept, "a/b/c"},
        {"%00%FF", PlusSign::kept, std::string("\x00\xFF", 2)},
        {"a+b%2B", PlusSign::kept, "a+b+"},
        {"a+b%2B", PlusSign::blank, "a b+"},
        {"%", PlusSign::kept, "%"},
        {"%4", PlusSign::kept, "%4"},
        {"%zz%4g", PlusSign::kept, "%zz%4g"},
        {"%%41", PlusSign::kept, "%A"},
        {"", PlusSign::blank, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text, c.plus), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace vyk::http
