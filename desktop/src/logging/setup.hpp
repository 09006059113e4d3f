#pragma once
// Start-up of logging from the environment: NO_COLOR and the filter variable VYK_LOG.

#include <optional>
#include <string>

#include "logging/log.hpp"

namespace vyk::log {

inline constexpr const char* kFilterVariable = "VYK_LOG";

// What the environment asks for; a warning line for standard error when a value was bad.
struct EnvironmentSettings {
    Filter filter = Filter::info_default();
    bool colour = true;
    std::optional<std::string> warning;
};

// Pure reading of the two values (none: the variable is absent), for tests.
EnvironmentSettings settings_from(const std::optional<std::string>& no_color,
                                  const std::optional<std::string>& filter_value);

// Reads the environment, writes any warning to standard error and installs the log.
Result<void> install_from_environment();

}  // namespace vyk::log
