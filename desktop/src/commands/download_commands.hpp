#pragma once
// The commands of a download: fetch and save it, show it in the file manager.

#include "commands/command_contract.hpp"

namespace vyk::commands {

runtime::Task<CommandResult> download_file_command(CommandContext context);
runtime::Task<CommandResult> reveal_file_command(CommandContext context);

}  // namespace vyk::commands
