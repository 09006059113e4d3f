#pragma once
// UTF-8 read from text that arrives from outside (environment, headers, bodies, arguments):
// every reader of UTF-8 in the program goes through the one sequence reader below, so they all
// agree on what is valid (no overlong forms, no surrogates, nothing past U+10FFFF).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::runtime {

// The sequence at the start of some bytes.
struct Utf8Sequence {
    // None when the bytes there are no valid sequence.
    std::optional<char32_t> code_point;
    // The valid sequence's length, or that of the maximal invalid subpart (at least 1).
    std::size_t length = 0;
};

// `bytes` must not be empty.
Utf8Sequence read_utf8_sequence(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart (the usual "lossy" decoding of browsers and most languages).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vyk::runtime
