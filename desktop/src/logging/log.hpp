#pragma once
// The process-wide log. Call sites read like the log tables:
//   log::info("vyk_app::proxy::server", "Local proxy server starting on http://{}", address);

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "logging/filter.hpp"
#include "logging/line_format.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"

namespace vyk::log {

struct Config {
    Filter filter = Filter::info_default();
    bool colour = true;
    // Receives each whole line; standard output when empty.
    std::function<void(std::string_view)> sink;
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
};

// Installs the process-wide log once; a second call fails with
// "Unable to install global subscriber: ...".
Result<void> install(Config config);

bool enabled(Level level, std::string_view target);
// The most verbose level that the installed filter lets through (none: nothing passes).
std::optional<Level> most_verbose();
void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields = {});

template <typename... Args>
void event(Level level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) {
    if (enabled(level, target)) {
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    event(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    event(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    event(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    event(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    event(Level::Error, target, f, std::forward<Args>(args)...);
}

// One event as tests see it.
struct Record {
    Level level;
    std::string target;
    std::string message;
};

// For tests: while alive, every event of every level and target is also kept here,
// whatever the installed filter says. Captures may nest; each sees all events.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Whether some record has this level, target and message.
    bool contains(Level level, std::string_view target, std::string_view message) const;
    // Whether some record's message contains the text (for "nothing logs a secret").
    bool any_message_contains(std::string_view text) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vyk::log
