#pragma once

#include <optional>
#include <string_view>

namespace vyk::log {

// Most verbose first, so a filter admits an event when event level >= the filter's limit.
enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The level as the log line shows it, right-aligned in five characters.
std::string_view padded_name(Level level);

}  // namespace vyk::log
