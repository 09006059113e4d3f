#pragma once
// Where a command call of the page goes: plugin commands through the permission check to their
// plugin, every other name to the application's command handler.

#include <memory>
#include <string>
#include <vector>

#include "framework/permissions.hpp"
#include "framework/plugin.hpp"
#include "runtime/command.hpp"
#include "runtime/managed_state.hpp"

namespace vyk::framework {

struct CommandRouter {
    const PermissionTable* permissions = nullptr;
    std::string app_origin;
    std::vector<Plugin*> plugins;
    runtime::CommandHandler handler;
    const runtime::ManagedState* state = nullptr;

    // Routes one call; every refusal answers the call with its text.
    void route(const Caller& caller, runtime::CommandCall call) const;

  private:
    void route_checked(const Caller& caller, runtime::CommandCall call) const;
};

std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view name, const Caller& caller);

// Wraps a reply so that only its first answer goes through (later ones are dropped).
std::function<void(Result<std::string>)> reply_once(std::function<void(Result<std::string>)> reply);

}  // namespace vyk::framework
