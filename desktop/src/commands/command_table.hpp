#pragma once
// The fifteen commands of the page and their dispatcher.

#include <span>
#include <string>
#include <string_view>

#include "commands/command_contract.hpp"
#include "runtime/command.hpp"
#include "runtime/managed_state.hpp"
#include "runtime/run_time.hpp"

namespace vyk::commands {

struct CommandRegistration {
    std::string_view name;
    CommandBody body;
    // Whether the body reads the shared ProxyState from the managed state.
    bool uses_state;
};

// The fifteen commands in registration order.
std::span<const CommandRegistration> registered_commands();

// The registration of that exact name (case-sensitive, whole name), or null.
const CommandRegistration* find_command(std::string_view name);

// Starts the named command as a task on the run time and returns true, or returns false
// (nothing started) when the name is none of the fifteen. Never waits for the command.
bool dispatch_command(const runtime::ManagedState& state, runtime::CommandCall call);

// The same on a run time of the caller's choice (tests).
bool dispatch_command(runtime::RunTime& run_time, const runtime::ManagedState& state,
                      runtime::CommandCall call);

}  // namespace vyk::commands
