#include "runtime/utf8.hpp"

#include <gtest/gtest.h>

namespace vyk::runtime {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        // A truncated sequence is one replacement, then the next byte starts afresh.
        {"\xE2\x82"
         "A",
         fffd + "A"},
        {"\xF0\x9F\x98", fffd},
        // Overlong forms and surrogates are invalid byte by byte.
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out) << in;
        EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    }
}

}  // namespace
}  // namespace vyk::runtime
