/*
 * Runs tables of byte strings through the UTF-8 functions: replacement of invalid parts, the
 * validity check, and the reading of a single sequence from the front of a text. The tables agree
 * on how many bytes one error covers.
 */
#include "runtime/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vyk::runtime {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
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
        // A text is valid exactly when replacement leaves it unchanged, so one table serves both
        // functions.
        EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    }
}

TEST(Utf8, SequencesGiveTheirCodePointAndLength) {
    struct Case {
        std::string_view bytes;
        std::optional<char32_t> code_point;
        // For invalid input, the number of bytes that one error covers. The cut-off E2 82 gives 2,
        // and F0 9F 98 before an a gives 3, leaving the a to be read next. The surrogate ED A0 80
        // gives 1, which matches its three replacements in the test above.
        std::size_t length;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9z", U'\u00e9', 2},
        {"\xE2\x82\xAC", U'\u20ac', 3},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\xA0", std::nullopt, 1},      // overlong space
        {"\xE2\x82", std::nullopt, 2},      // cut off
        {"\xED\xA0\x80", std::nullopt, 1},  // surrogate
        {"\xF0\x9F\x98"
         "a",
         std::nullopt, 3},
    };
    for (const auto& c : cases) {
        const Utf8Sequence sequence = read_utf8_sequence(c.bytes);
        EXPECT_EQ(sequence.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(sequence.length, c.length) << c.bytes;
    }
}

}  // namespace
}  // namespace vyk::runtime
