/*
 * Dispatches a command call by its name and sees that refusals and exceptions reach the caller as
 * answers. The public entry wraps the reply so it can fire once, then hands over to the checked
 * routing, which tests the permission before it looks for the plugin. Plugins and the handler
 * return false for a command they do not know; after true, answering is left to them.
 */
#include "framework/command_router.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

namespace vyk::framework {

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string command_not_allowed(std::string_view name, const Caller& caller) {
    return fmt::format("Command {} not allowed: no permission grants it to window \"{}\" at {}",
                       name, caller.window, caller.origin);
}

std::function<void(Result<std::string>)> reply_once(
    std::function<void(Result<std::string>)> reply) {
    // Shared, because copying a `std::function` copies its captures: all copies must see one flag.
    // The atomic exchange lets a single caller through even when two threads answer at once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, reply = std::move(reply)](Result<std::string> answer) {
        if (!answered->exchange(true) && reply) {
            reply(std::move(answer));
        }
    };
}

void CommandRouter::route(const Caller& caller, runtime::CommandCall call) const {
    // Wrapped before it is copied, so both copies share the flag: if a command answers and then
    // throws, the refusal from the catch blocks is dropped.
    call.reply = reply_once(std::move(call.reply));
    auto reply = call.reply;
    const std::string name = call.name;
    // Calls arrive on the window's thread, inside the web view's callback: anything thrown by a
    // command must end as that command's refusal here, never reach the event loop.
    try {
        route_checked(caller, std::move(call));
    } catch (const std::exception& error) {
        reply(fail(fmt::format("Command {} failed: {}", name, error.what())));
    } catch (...) {
        reply(fail(fmt::format("Command {} failed", name)));
    }
}

void CommandRouter::route_checked(const Caller& caller, runtime::CommandCall call) const {
    // Reply and name are copied because `call` is moved away below, while a refusal may still need
    // both.
    auto reply = call.reply;
    const std::string name = call.name;
    static const runtime::ManagedState kNoState;
    const auto& managed = state ? *state : kNoState;

    if (name.starts_with("plugin:")) {
        const auto parsed = parse_plugin_command(name);
        // A name that does not parse or a missing permission table leaves this null and so refuses
        // the call. Past the check `parsed` is known to hold a value.
        const CommandGrant* grant =
            parsed && permissions ? find_grant(*permissions, name, caller, app_origin) : nullptr;
        if (!grant) {
            reply(fail(command_not_allowed(name, caller)));
            return;
        }
        for (Plugin* plugin : plugins) {
            if (plugin->name() != parsed->plugin) {
                continue;
            }
            PluginCall plugin_call{std::string(parsed->command), std::move(call), std::nullopt};
            // The grant holds an index into the table's scopes; without one the plugin sees an
            // empty scope.
            if (grant->scope) {
                plugin_call.scope = permissions->scopes[*grant->scope];
            }
            if (!plugin->handle(managed, std::move(plugin_call))) {
                reply(fail(command_not_found(name)));
            }
            return;
        }
        // Reached when a grant exists but no registered plugin has that name.
        reply(fail(command_not_found(name)));
        return;
    }

    if (!handler || !handler(managed, std::move(call))) {
        reply(fail(command_not_found(name)));
    }
}

}  // namespace vyk::framework
