#pragma once
// The fifteen commands of the page and their dispatcher.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_args.hpp"
#include "runtime/command.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {

class ProxyState;

// What one running command gets: its decoded-on-demand arguments and the shared state
// (null for the commands that do not use it).
struct CommandContext {
    CommandArgs args;
    std::shared_ptr<ProxyState> state;
};

// A command's answer: its result as JSON text, or the error text the page receives.
using CommandResult = Result<std::string>;
using CommandBody = runtime::Task<CommandResult> (*)(CommandContext);

struct CommandRegistration {
    std::string_view name;
    CommandBody body;
    // Whether the body reads the shared ProxyState from the managed state.
    bool uses_state;
};

// A command's value as compact JSON text (records keep their declared key order).
std::string json_text(const nlohmann::ordered_json& value);
// The answer of a command that has no value.
CommandResult null_result();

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

// The text the framework rejects an unhandled call with.
std::string command_not_found(std::string_view name);

}  // namespace vyk::proxy
