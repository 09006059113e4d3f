#pragma once
// The commands through which the user takes part in pairings: list pending pairings and
// connected apps, approve a pairing code, revoke an app, read the proxy's status.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_contract.hpp"
#include "http/json/record.hpp"
#include "proxy/state.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::commands {

inline constexpr const char* kProxyUrl = "http://127.0.0.1:8443";

struct ProxyStatus {
    std::string address = kProxyUrl;
    // The page shows the proxy as running even when it failed to start.
    bool running = true;
    bool has_korva_auth = false;
    bool has_openai_key = false;
    std::uint64_t connected_apps = 0;
    std::uint64_t pending_pairings = 0;
};

constexpr auto describe_record(std::type_identity<ProxyStatus>) {
    return http::record<ProxyStatus>(
        "ProxyStatus", http::field("address", &ProxyStatus::address),
        http::field("running", &ProxyStatus::running),
        http::field("has_korva_auth", &ProxyStatus::has_korva_auth),
        http::field("has_openai_key", &ProxyStatus::has_openai_key),
        http::field("connected_apps", &ProxyStatus::connected_apps),
        http::field("pending_pairings", &ProxyStatus::pending_pairings));
}

runtime::Task<std::vector<proxy::PendingPairingInfo>> get_pending_pairings(
    proxy::ProxyState& state);
runtime::Task<std::vector<proxy::ConnectedAppInfo>> get_connected_apps(proxy::ProxyState& state);
// The new app's id.
runtime::Task<Result<std::string>> approve_pairing(proxy::ProxyState& state,
                                                   std::string pairing_code);
runtime::Task<Result<void>> revoke_app(proxy::ProxyState& state, std::string app_id);
runtime::Task<ProxyStatus> get_proxy_status(proxy::ProxyState& state);

// The same as commands: arguments from the call, result as JSON text.
runtime::Task<CommandResult> get_pending_pairings_command(CommandContext context);
runtime::Task<CommandResult> get_connected_apps_command(CommandContext context);
runtime::Task<CommandResult> approve_pairing_command(CommandContext context);
runtime::Task<CommandResult> revoke_app_command(CommandContext context);
runtime::Task<CommandResult> get_proxy_status_command(CommandContext context);

}  // namespace vyk::commands
