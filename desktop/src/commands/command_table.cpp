#include "commands/command_table.hpp"

#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "commands/credential_commands.hpp"
#include "commands/download_commands.hpp"
#include "commands/pairing_commands.hpp"
#include "commands/signin_commands.hpp"
#include "proxy/state.hpp"

namespace vyk::commands {

namespace {

// Registration order is the order the page's bridge documents; adding a command's body is
// replacing its placeholder here.
constexpr std::array<CommandRegistration, 15> kCommands{{
    {"get_pending_pairings", get_pending_pairings_command, true},
    {"get_connected_apps", get_connected_apps_command, true},
    {"approve_pairing", approve_pairing_command, true},
    {"revoke_app", revoke_app_command, true},
    {"set_korva_auth", set_korva_auth_command, true},
    {"clear_korva_auth", clear_korva_auth_command, true},
    {"get_proxy_status", get_proxy_status_command, true},
    {"set_openai_api_key", set_openai_api_key_command, true},
    {"get_openai_api_key_status", get_openai_api_key_status_command, true},
    {"clear_openai_api_key", clear_openai_api_key_command, true},
    {"start_oauth_listener", start_oauth_listener_command, true},
    {"wait_for_oauth_callback", wait_for_oauth_callback_command, true},
    {"exchange_oauth_code", exchange_oauth_code_command, false},
    {"download_file", download_file_command, false},
    {"reveal_file", reveal_file_command, false},
}};

using Reply = std::function<void(Result<std::string>)>;

// One call from start to answer. Whatever happens inside the body, the page gets exactly one
// answer, so a library exception cannot leave its promise pending.
runtime::Task<void> run_command(const CommandRegistration* command, std::string args_json,
                                std::shared_ptr<proxy::ProxyState> state, Reply reply) {
    CommandResult result = fail("");
    if (command->uses_state && state == nullptr) {
        result = fail(fmt::format("Command {} has no proxy state to work on", command->name));
    } else {
        try {
            CommandContext context{CommandArgs(std::string(command->name), args_json),
                                   std::move(state)};
            result = co_await command->body(std::move(context));
        } catch (const std::exception& e) {
            result = fail(fmt::format("Command {} failed: {}", command->name, e.what()));
        } catch (...) {
            result = fail(fmt::format("Command {} failed", command->name));
        }
    }
    if (reply) {
        try {
            reply(std::move(result));
        } catch (...) {
            // The framework's answering side failed; there is nobody left to tell.
        }
    }
}

}  // namespace

std::span<const CommandRegistration> registered_commands() {
    return kCommands;
}

const CommandRegistration* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

bool dispatch_command(runtime::RunTime& run_time, const runtime::ManagedState& state,
                      runtime::CommandCall call) {
    const CommandRegistration* command = find_command(call.name);
    if (command == nullptr) {
        return false;
    }
    std::shared_ptr<proxy::ProxyState> proxy_state;
    if (command->uses_state) {
        proxy_state = state.get<proxy::ProxyState>();
    }
    run_time.spawn(run_command(command, std::move(call.args_json), std::move(proxy_state),
                               std::move(call.reply)));
    return true;
}

bool dispatch_command(const runtime::ManagedState& state, runtime::CommandCall call) {
    return dispatch_command(runtime::shared_run_time(), state, std::move(call));
}

}  // namespace vyk::commands
