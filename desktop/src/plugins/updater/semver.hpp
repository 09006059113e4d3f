#pragma once
// Semantic versions (major.minor.patch, pre-release, build) and their precedence, which decides
// whether a published release is newer than the running program.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace vyk::plugins::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers after "-"; empty for a release.
    std::vector<std::string> pre_release;
    // After "+"; never takes part in the order.
    std::string build;

    std::string text() const;
};

// Strict grammar: no leading zeros in numbers, non-empty identifiers of [0-9A-Za-z-].
Result<Version> parse_version(std::string_view text);

// Precedence: numbers first, a pre-release before its release, identifiers compared one by one
// (numeric ones as numbers and before alphanumeric ones), a shorter list first; build ignored.
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline bool is_newer(const Version& candidate, const Version& current) {
    return compare_versions(candidate, current) == std::strong_ordering::greater;
}

}  // namespace vyk::plugins::updater
