#pragma once
// The layout of one log line:
//   2025-03-14T09:26:53.589793Z  INFO vyk_app::proxy::server: message name=value

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/level.hpp"
#include "runtime/clock.hpp"

namespace vyk::log {

struct Field {
    std::string name;
    std::string value;
};

// The UTC time stamp with microseconds; years past 9999 get a "+", negative years their sign.
std::string format_timestamp(runtime::WallTime time);
// The same from microseconds since 1970; reaches years a WallTime cannot hold.
std::string format_timestamp_micros(std::int64_t micros);

// The text with every control character (C0, DEL, C1, and the Unicode line and paragraph
// separators) written as "\n", "\r", "\t" or "\u{1b}", and every byte that is not part of valid
// UTF-8 as "\xff". Text from outside can then neither break a line nor drive the terminal.
std::string escape_controls(std::string_view text);

// One whole line including its line end; the target, message and fields are escaped. `time` is none
// when the clock could not be read.
std::string format_line(std::optional<runtime::WallTime> time, Level level, std::string_view target,
                        std::string_view message, const std::vector<Field>& fields, bool colour);

}  // namespace vyk::log
