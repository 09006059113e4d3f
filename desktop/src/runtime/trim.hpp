#pragma once
// Trimming text at its ends. Formats differ in what counts as white space, so each caller
// names its set; the sets below are the ones the program's formats use.

#include <string_view>

namespace vyk::runtime {

// What the C library's isspace takes in the "C" locale.
inline constexpr std::string_view kCWhiteSpace = " \t\n\v\f\r";
// The web's ASCII white space (media-type parameters, form fields): the C set without VT.
inline constexpr std::string_view kWebWhiteSpace = " \t\n\f\r";
// Blanks and line ends, for text read line by line.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";
// HTTP's optional white space around header fields.
inline constexpr std::string_view kHttpWhiteSpace = " \t";

// The text without the characters of `set` at its start, its end, or both. The sets are
// bytes, so they hold ASCII only: an ASCII byte never stands inside a UTF-8 sequence.
std::string_view trim_start(std::string_view text, std::string_view set);
std::string_view trim_end(std::string_view text, std::string_view set);
std::string_view trim(std::string_view text, std::string_view set);

// The text without leading and trailing Unicode white space (the White_Space property). An
// invalid UTF-8 sequence counts as non-space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace vyk::runtime
