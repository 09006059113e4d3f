/*
 * Turns two environment values into a log configuration and installs it. The values are
 * interpreted apart from reading the environment; a bad filter value becomes a warning and a
 * fallback, so only the installation itself can fail.
 */
#include "logging/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "runtime/utf8.hpp"

namespace vyk::log {
namespace {

// Keeps an absent variable (none) apart from an empty one, and copies the value because later
// changes to the environment may invalidate getenv's pointer.
std::optional<std::string> read_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

EnvironmentSettings settings_from(const std::optional<std::string>& no_color,
                                  const std::optional<std::string>& filter_value) {
    EnvironmentSettings settings;
    // Colour goes off only for a valid, non-empty value.
    settings.colour = !(no_color && !no_color->empty() && runtime::is_valid_utf8(*no_color));

    if (!filter_value) {
        return settings;
    }
    if (!runtime::is_valid_utf8(*filter_value)) {
        settings.warning = fmt::format(
            "warning: ignoring {}: the value is not valid UTF-8; logging at INFO", kFilterVariable);
        return settings;
    }
    if (filter_value->find_first_not_of(" \t") == std::string::npos) {
        return settings;  // an empty value asks for nothing special
    }
    auto parsed = Filter::parse(*filter_value);
    if (!parsed) {
        // A malformed directive silences the log, whereas a value that is not UTF-8 leaves the
        // INFO default in place.
        settings.filter = Filter::off();
        settings.warning =
            fmt::format("warning: ignoring {}=\"{}\": {}; logging is turned off", kFilterVariable,
                        escape_controls(*filter_value), escape_controls(parsed.error()));
        return settings;
    }
    settings.filter = std::move(parsed).value();
    return settings;
}

Result<void> install_from_environment() {
    EnvironmentSettings settings =
        settings_from(read_variable("NO_COLOR"), read_variable(kFilterVariable));
    if (settings.warning) {
        // Written straight to standard error, since no log is installed yet and the chosen filter
        // may admit nothing.
        std::fprintf(stderr, "%s\n", settings.warning->c_str());
    }
    Config config;
    config.filter = std::move(settings.filter);
    config.colour = settings.colour;
    return install(std::move(config));
}

}  // namespace vyk::log
