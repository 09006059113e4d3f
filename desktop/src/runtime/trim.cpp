/*
 * Strips characters from the ends of a text and returns a view into the caller's bytes, so nothing
 * is copied and the result lives no longer than its source. One family compares bytes with a set;
 * the other decodes code points through read_utf8_sequence, forward at the start and stepping back
 * over continuation bytes at the end.
 */
#include "runtime/trim.hpp"

#include "runtime/utf8.hpp"

namespace vyk::runtime {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The length of the white-space sequence the text ends with, 0 when it ends otherwise.
std::size_t white_space_at_end(std::string_view text) {
    // The text must not be empty, or size() - 1 wraps around. For "a" followed by E2 80 89
    // (U+2009), start moves from 3 back to 1, and the three bytes there are read as one space.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) {
        --start;
    }
    const Utf8Sequence last = read_utf8_sequence(text.substr(start));
    // A sequence that stops short of the end has a stray byte behind it: in a space followed by a
    // lone 80, neither is trimmed here.
    const bool ends_the_text = last.code_point && last.length == text.size() - start;
    return ends_the_text && is_white_space(*last.code_point) ? last.length : 0;
}

}  // namespace

std::string_view trim_start(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    // substr(npos) would throw, so a text made up of set characters alone gives an empty view.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view set) {
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view set) {
    return trim_end(trim_start(text, set), set);
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence first = read_utf8_sequence(text);
        if (!first.code_point || !is_white_space(*first.code_point)) {
            break;
        }
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        const std::size_t length = white_space_at_end(text);
        if (length == 0) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace vyk::runtime
