#pragma once
// The commands of the sign-in: open the loopback listener, wait for its redirect, redeem the
// authorization code.

#include "commands/command_contract.hpp"

namespace vyk::commands {

runtime::Task<CommandResult> start_oauth_listener_command(CommandContext context);
runtime::Task<CommandResult> wait_for_oauth_callback_command(CommandContext context);
runtime::Task<CommandResult> exchange_oauth_code_command(CommandContext context);

}  // namespace vyk::commands
