#include "commands/pairing_commands.hpp"

#include "http/json/record_writer.hpp"
#include "logging/log.hpp"

namespace vyk::commands {

namespace {
constexpr const char* kTarget = "vyk_app::proxy::commands";
}

runtime::Task<std::vector<proxy::PendingPairingInfo>> get_pending_pairings(
    proxy::ProxyState& state) {
    co_return co_await state.list_pending_pairings();
}

runtime::Task<std::vector<proxy::ConnectedAppInfo>> get_connected_apps(proxy::ProxyState& state) {
    co_return co_await state.list_connected_apps();
}

runtime::Task<Result<std::string>> approve_pairing(proxy::ProxyState& state,
                                                   std::string pairing_code) {
    Result<proxy::ApprovedPairing> approved =
        co_await state.approve_pending_pairing(std::move(pairing_code));
    if (!approved) {
        co_return fail(approved.error());
    }
    log::info(kTarget, "Approved pairing for '{}' with app_id: {}", approved->app_name,
              approved->app_id);
    co_return std::move(approved->app_id);
}

runtime::Task<Result<void>> revoke_app(proxy::ProxyState& state, std::string app_id) {
    Result<proxy::ConnectedApp> removed = co_await state.remove_app(app_id);
    if (!removed) {
        co_return fail(removed.error());
    }
    log::info(kTarget, "Revoked app '{}' ({})", removed->app_name, app_id);
    co_return Result<void>{};
}

runtime::Task<ProxyStatus> get_proxy_status(proxy::ProxyState& state) {
    // One field per lock section; the numbers need not describe one single moment.
    ProxyStatus status;
    status.has_korva_auth = co_await state.has_server_token();
    status.has_openai_key = co_await state.has_chat_key();
    status.connected_apps = co_await state.connected_app_count();
    status.pending_pairings = co_await state.pending_pairing_count();
    co_return status;
}

runtime::Task<CommandResult> get_pending_pairings_command(CommandContext context) {
    auto pairings = co_await get_pending_pairings(*context.state);
    co_return json_text(http::write_json(pairings));
}

runtime::Task<CommandResult> get_connected_apps_command(CommandContext context) {
    auto apps = co_await get_connected_apps(*context.state);
    co_return json_text(http::write_json(apps));
}

runtime::Task<CommandResult> approve_pairing_command(CommandContext context) {
    auto code = context.args.string("pairingCode");
    if (!code) {
        co_return fail(code.error());
    }
    auto app_id = co_await approve_pairing(*context.state, std::move(*code));
    if (!app_id) {
        co_return fail(app_id.error());
    }
    co_return json_text(*app_id);
}

runtime::Task<CommandResult> revoke_app_command(CommandContext context) {
    auto app_id = context.args.string("appId");
    if (!app_id) {
        co_return fail(app_id.error());
    }
    auto revoked = co_await revoke_app(*context.state, std::move(*app_id));
    if (!revoked) {
        co_return fail(revoked.error());
    }
    co_return null_result();
}

runtime::Task<CommandResult> get_proxy_status_command(CommandContext context) {
    co_return json_text(http::write_record(co_await get_proxy_status(*context.state)));
}

}  // namespace vyk::commands
