#pragma once
// Which plugin commands the page may call: grants per command, window and origin, and the
// URL scopes that the HTTP commands check their request URL against.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::framework {

// Glob patterns over whole URLs: "**" matches anything, "*" anything but "/".
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct CommandGrant {
    // "plugin:<plugin>|<command>".
    std::string command;
    // Window labels the grant holds for.
    std::vector<std::string> windows;
    // True: the application's own pages only; remote pages are never granted here.
    bool local_only = true;
    // Index into PermissionTable::scopes, for commands that check URLs.
    std::optional<std::size_t> scope;
};

struct PermissionTable {
    std::vector<CommandGrant> grants;
    std::vector<UrlScope> scopes;
};

// Who calls: the window's label and the origin of the calling page.
struct Caller {
    std::string_view window;
    std::string_view origin;
};

// The grant that admits this command for this caller, or null. `app_origin` is the origin the
// application's own pages are served under.
const CommandGrant* find_grant(const PermissionTable& table, std::string_view command,
                               const Caller& caller, std::string_view app_origin);

bool url_matches_pattern(std::string_view pattern, std::string_view url);
// Allowed by some allow pattern and by no deny pattern.
bool scope_allows(const UrlScope& scope, std::string_view url);

// Whether a command name addresses a plugin ("plugin:<name>|<command>"); gives the two parts.
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

}  // namespace vyk::framework
