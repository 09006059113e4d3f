/*
 * Lays out one log line from a time, level, target, message and fields. The time is split with
 * rounding down into days, seconds and microseconds, and the days become a calendar date, so times
 * before 1970 come out right as well. Text passes through one escaping routine on its way into the
 * line, while the colour codes and the final line end are added outside it and stay effective.
 */
#include "logging/line_format.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "runtime/utf8.hpp"

namespace vyk::log {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace:
            return "\x1b[35m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Error:
            return "\x1b[31m";
    }
    return "";
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01. Counting years from March puts the leap day last, so it does not
    // disturb the month formula below.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
    // first moved down by 146096; this keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. For 1970-01-01, z is 719468,
    // era 4, doe 135080, yoe 369 and doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and 153 days make up each run of five. For doy 306, mp is 10
    // and the day is 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February (mp 10 and 11) close a March-based year, so their calendar year is one
    // higher: 369 + 1600 + 1 = 1970.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds towards minus infinity, where "/" truncates. One microsecond before 1970 thus becomes
// second -1 with fraction 999999, and then day -1 at 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A cheap test that may say yes without need: a byte from 0x7F up sends the text through decoding,
// though an "é" comes out of it unchanged.
bool needs_escaping(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            return true;
        }
    }
    return false;
}

void append_escaped(std::string& out, std::string_view text) {
    if (!needs_escaping(text)) {
        out += text;
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const runtime::Utf8Sequence sequence = runtime::read_utf8_sequence(text.substr(i));
        if (!sequence.code_point) {
            // Only this one byte is consumed, so decoding starts afresh at the next and valid text
            // after a bad byte is kept.
            fmt::format_to(std::back_inserter(out), "\\x{:02x}",
                           static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const char32_t c = *sequence.code_point;
        const std::size_t length = sequence.length;
        if (!is_control(c)) {
            // Copies the original bytes of the character. A backslash in the text is not doubled,
            // so the result is for reading, not for decoding back.
            out.append(text, i, length);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
        i += length;
    }
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string_view padded_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    // Reached only by a value outside the enum; five spaces keep the columns aligned.
    return "     ";
}

std::string format_timestamp(runtime::WallTime time) {
    return format_timestamp_micros(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

std::string format_timestamp_micros(std::int64_t micros) {
    const std::int64_t secs = floor_div(micros, 1'000'000);
    const std::int64_t frac = micros - secs * 1'000'000;
    const std::int64_t days = floor_div(secs, 86'400);
    const std::int64_t in_day = secs - days * 86'400;
    const CivilDate date = civil_from_days(days);

    std::string year;
    if (date.year > 9999) {
        year = fmt::format("+{}", date.year);
    } else if (date.year < 0) {
        // The width of five includes the sign, so year -1 is written "-0001".
        year = fmt::format("{:05}", date.year);
    } else {
        year = fmt::format("{:04}", date.year);
    }
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year, date.month, date.day,
                       in_day / 3600, in_day / 60 % 60, in_day % 60, frac);
}

std::string format_line(std::optional<runtime::WallTime> time, Level level, std::string_view target,
                        std::string_view message, const std::vector<Field>& fields, bool colour) {
    const std::string stamp = time ? format_timestamp(*time) : std::string("<unknown time>");
    std::string line;
    line.reserve(64 + target.size() + message.size());
    // Targets of platform libraries, messages and fields all may carry text from outside.
    const std::string shown_target = escape_controls(target);
    if (colour) {
        // The target is escaped before the colour codes go around it; escaping the finished line
        // would spell out those codes as text.
        fmt::format_to(std::back_inserter(line), "{}{}{} {}{}{} {}{}:{} ", kDim, stamp, kReset,
                       level_colour(level), padded_name(level), kReset, kDim, shown_target, kReset);
    } else {
        fmt::format_to(std::back_inserter(line), "{} {} {}: ", stamp, padded_name(level),
                       shown_target);
    }
    append_escaped(line, message);
    for (const auto& field : fields) {
        line += ' ';
        append_escaped(line, field.name);
        line += '=';
        append_escaped(line, field.value);
    }
    // Added after all escaping, which makes it the only line break in the line.
    line += '\n';
    return line;
}

}  // namespace vyk::log
