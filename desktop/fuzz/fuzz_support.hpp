#pragma once
// What the fuzz targets share: a log that formats every line (so the escaping of outside values
// runs) and throws it away, a way to run one task to its end on a private io_context, and the
// split of an input into the lines of a request or into a typed body.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "runtime/run_time.hpp"

namespace vyk::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Every level on, every line discarded: the formatting is part of what is fuzzed.
inline void install_quiet_log() {
    static const bool installed = [] {
        log::Config config;
        config.filter = *log::Filter::parse("trace");
        config.colour = false;
        config.sink = [](std::string_view) {};
        (void)log::install(std::move(config));
        return true;
    }();
    (void)installed;
}

// Runs the task alone on a fresh io_context in this thread and returns its result. A task that
// does not end is a fault of its own: the run is bounded and aborts past the bound.
template <typename T>
T run_to_end(runtime::Task<T> task) {
    boost::asio::io_context context;
    std::optional<T> result;
    boost::asio::co_spawn(
        context,
        [](runtime::Task<T> inner, std::optional<T>& out) -> runtime::Task<void> {
            out.emplace(co_await std::move(inner));
        }(std::move(task), result),
        boost::asio::detached);
    context.run_for(std::chrono::seconds(10));
    if (!result) {
        std::fputs("task did not end within 10 s\n", stderr);
        std::abort();
    }
    return std::move(*result);
}

// The input as text lines ("\n", with a "\r" before it dropped); the last line may be empty.
inline std::vector<std::string_view> split_lines(std::string_view text, std::size_t max_lines) {
    std::vector<std::string_view> lines;
    while (lines.size() + 1 < max_lines) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            break;
        }
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    lines.push_back(text);
    return lines;
}

// An input whose first line is a Content-Type value (a lone "-" for none) and whose rest is a
// body; an input of one line is all body.
struct TypedBody {
    std::optional<std::string_view> content_type;
    std::string_view body;
};

inline TypedBody split_typed_body(std::string_view text) {
    const auto lines = split_lines(text, 2);
    if (lines.size() < 2) {
        return {std::nullopt, text};
    }
    return {lines[0] == "-" ? std::nullopt : std::optional(lines[0]), lines[1]};
}

}  // namespace vyk::fuzz
