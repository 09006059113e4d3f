/*
 * Turns a comma-separated directive text into level limits per target and decides whether an event
 * passes them. Parsing gathers the target directives in order, merges repeats and sorts them
 * longest first; the check depends on that sorting, because it stops at the first target that is a
 * prefix of the event's. A limit of none means off, both for a target and for the default. Once
 * parsed, a filter is only read.
 */
#include "logging/filter.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "runtime/trim.hpp"

namespace vyk::log {
namespace {

std::string_view trim(std::string_view s) {
    return runtime::trim(s, runtime::kCWhiteSpace);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A level word, or none when the word is no level. `off` marks the level "off".
struct LevelWord {
    // For "off" the level is a mere filler, which limit() drops by returning none.
    bool off;
    Level level;
    std::optional<Level> limit() const { return off ? std::nullopt : std::optional(level); }
};

// Takes level names in any letter case, or the digits 0 to 5, where a higher digit lets more
// through.
std::optional<LevelWord> parse_level(std::string_view word) {
    const std::string w = lower(word);
    if (w == "off" || w == "0")
        return LevelWord{true, Level::Error};
    if (w == "error" || w == "1")
        return LevelWord{false, Level::Error};
    if (w == "warn" || w == "2")
        return LevelWord{false, Level::Warn};
    if (w == "info" || w == "3")
        return LevelWord{false, Level::Info};
    if (w == "debug" || w == "4")
        return LevelWord{false, Level::Debug};
    if (w == "trace" || w == "5")
        return LevelWord{false, Level::Trace};
    return std::nullopt;
}

}  // namespace

Filter Filter::info_default() {
    Filter f;
    f.default_limit_ = Level::Info;
    return f;
}

Filter Filter::off() {
    return Filter{};
}

Result<Filter> Filter::parse(std::string_view directives) {
    // The default limit starts as none, so "vyk_app=debug" alone silences the targets it does not
    // match.
    Filter f;
    std::vector<TargetDirective> targets;
    std::size_t start = 0;
    // With "<=", an empty text or a comma at the end yields one last empty directive, which is
    // skipped; start is then size + 1 and the loop ends.
    while (start <= directives.size()) {
        std::size_t comma = directives.find(',', start);
        if (comma == std::string_view::npos)
            comma = directives.size();
        const std::string_view directive = trim(directives.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty())
            continue;

        const std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(directive)) {
                f.default_limit_ = level->limit();
            } else {
                // A bare word that is no level is taken as a target with everything admitted, so
                // "vyk_app" equals "vyk_app=trace", and a misspelt level raises no error.
                targets.push_back({std::string(directive), Level::Trace});
            }
            continue;
        }
        if (directive.find('=', eq + 1) != std::string_view::npos) {
            return fail(
                fmt::format("invalid filter directive \"{}\": more than one '='", directive));
        }
        const std::string_view target = trim(directive.substr(0, eq));
        const std::string_view word = trim(directive.substr(eq + 1));
        std::optional<Level> limit = Level::Error;  // an empty level means error
        if (!word.empty()) {
            auto level = parse_level(word);
            if (!level) {
                return fail(fmt::format("invalid filter directive \"{}\": \"{}\" is not a level",
                                        directive, word));
            }
            limit = level->limit();
        }
        if (target.empty()) {
            // "=warn" has an empty target and so sets the default, just as "warn" does.
            f.default_limit_ = limit;
        } else {
            targets.push_back({std::string(target), limit});
        }
    }
    // A later directive for the same target replaces an earlier one.
    for (auto& d : targets) {
        auto same = std::find_if(f.targets_.begin(), f.targets_.end(),
                                 [&](const TargetDirective& t) { return t.target == d.target; });
        if (same != f.targets_.end()) {
            same->limit = d.limit;
        } else {
            f.targets_.push_back(std::move(d));
        }
    }
    // With "vyk_app=info,vyk_app::proxy=trace", an event from "vyk_app::proxy::server" meets the
    // longer target first and gets the trace limit.
    std::stable_sort(f.targets_.begin(), f.targets_.end(), [](const auto& a, const auto& b) {
        return a.target.size() > b.target.size();
    });
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& d : targets_) {
        // A plain prefix test without regard to "::", so "vyk_app" also covers "vyk_application".
        // The first match decides alone: if it is off, the event is refused even when the default
        // would admit it.
        if (target.substr(0, d.target.size()) == d.target) {
            return d.limit && level >= *d.limit;
        }
    }
    return default_limit_ && level >= *default_limit_;
}

std::optional<Level> Filter::most_verbose() const {
    std::optional<Level> best = default_limit_;
    for (const auto& d : targets_) {
        // A smaller value is more verbose: a default of Info (2) and a target at Trace (0) give
        // Trace. Limits that are off cannot lower the result and are skipped.
        if (d.limit && (!best || *d.limit < *best))
            best = d.limit;
    }
    return best;
}

}  // namespace vyk::log
