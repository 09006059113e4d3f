/*
 * Decides whether a caller may run a command and whether a URL lies within a scope. A grant must
 * pass its tests in turn, and the first that passes them wins, so table order matters when several
 * fit. URL patterns are matched by recursion over the rest of pattern and text.
 */
#include "framework/permissions.hpp"

#include <algorithm>

namespace vyk::framework {

const CommandGrant* find_grant(const PermissionTable& table, std::string_view command,
                               const Caller& caller, std::string_view app_origin) {
    for (const auto& grant : table.grants) {
        if (grant.command != command) {
            continue;
        }
        if (std::find(grant.windows.begin(), grant.windows.end(), caller.window) ==
            grant.windows.end()) {
            continue;
        }
        if (grant.local_only && caller.origin != app_origin) {
            continue;
        }
        // A scope index past the table disqualifies the grant instead of making it unscoped: with
        // two scopes, index 2 is skipped and a later grant may still fit.
        if (grant.scope && *grant.scope >= table.scopes.size()) {
            continue;
        }
        return &grant;
    }
    return nullptr;
}

namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    // Tested before the single star, which would otherwise take the first of the two characters
    // and stop at a slash.
    if (pattern.starts_with("**")) {
        const auto rest = pattern.substr(2);
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(rest, text.substr(i))) {
                return true;
            }
        }
        return false;
    }
    if (pattern.front() == '*') {
        const auto rest = pattern.substr(1);
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(rest, text.substr(i))) {
                return true;
            }
            if (i < text.size() && text[i] == '/') {
                return false;
            }
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() &&
           glob_match(pattern.substr(1), text.substr(1));
}

}  // namespace

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
    return glob_match(pattern, url);
}

bool scope_allows(const UrlScope& scope, std::string_view url) {
    auto matches = [url](const std::string& pattern) { return url_matches_pattern(pattern, url); };
    // An empty allow list admits nothing, and a deny match outweighs any allow match.
    return std::any_of(scope.allow.begin(), scope.allow.end(), matches) &&
           std::none_of(scope.deny.begin(), scope.deny.end(), matches);
}

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const auto rest = name.substr(kPrefix.size());
    const auto bar = rest.find('|');
    // Both parts must be non-empty. "plugin:a|b" leaves "a|b" with the bar at 1 and gives "a" and
    // "b"; a further bar stays in the command. The parts are views into `name`, which must outlive
    // them.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        return std::nullopt;
    }
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace vyk::framework
