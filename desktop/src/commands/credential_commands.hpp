#pragma once
// The commands that hand the Korva server credential to the proxy and manage the chat key.

#include <string>
#include <string_view>

#include "commands/command_contract.hpp"
#include "proxy/state.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::commands {

// The chat vendor's secret API keys begin with this.
inline constexpr std::string_view kChatKeyPrefix = "sk-";

runtime::Task<Result<void>> set_korva_auth(proxy::ProxyState& state, std::string access_token,
                                           std::string base_url);
runtime::Task<void> clear_korva_auth(proxy::ProxyState& state);
runtime::Task<Result<void>> set_openai_api_key(proxy::ProxyState& state, std::string api_key);
runtime::Task<bool> get_openai_api_key_status(proxy::ProxyState& state);
runtime::Task<void> clear_openai_api_key(proxy::ProxyState& state);

runtime::Task<CommandResult> set_korva_auth_command(CommandContext context);
runtime::Task<CommandResult> clear_korva_auth_command(CommandContext context);
runtime::Task<CommandResult> set_openai_api_key_command(CommandContext context);
runtime::Task<CommandResult> get_openai_api_key_status_command(CommandContext context);
runtime::Task<CommandResult> clear_openai_api_key_command(CommandContext context);

}  // namespace vyk::commands
