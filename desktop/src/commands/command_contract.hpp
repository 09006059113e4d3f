#pragma once
// What a command body is given and what it answers: the contract between the command table
// and the commands, so that neither needs the other's header.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {
class ProxyState;
}  // namespace vyk::proxy

namespace vyk::commands {

// What one running command gets: its decoded-on-demand arguments and the shared state
// (null for the commands that do not use it).
struct CommandContext {
    CommandArgs args;
    std::shared_ptr<proxy::ProxyState> state;
};

// A command's answer: its result as JSON text, or the error text the page receives.
using CommandResult = Result<std::string>;
using CommandBody = runtime::Task<CommandResult> (*)(CommandContext);

// A command's value as compact JSON text (records keep their declared key order).
std::string json_text(const nlohmann::ordered_json& value);
// The answer of a command that has no value.
CommandResult null_result();

}  // namespace vyk::commands
