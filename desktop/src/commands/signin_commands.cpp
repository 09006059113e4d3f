#include "commands/signin_commands.hpp"

#include <utility>

#include "http/json/record_writer.hpp"
#include "runtime/sleeper.hpp"
#include "signin/code_exchange.hpp"
#include "signin/signin_listener.hpp"

namespace vyk::commands {

runtime::Task<CommandResult> start_oauth_listener_command(CommandContext context) {
    auto port = co_await signin::start_oauth_listener(context.state, runtime::real_sleeper());
    if (!port) {
        co_return fail(port.error());
    }
    co_return json_text(http::write_json(*port));
}

runtime::Task<CommandResult> wait_for_oauth_callback_command(CommandContext context) {
    auto callback =
        co_await signin::wait_for_oauth_callback(*context.state, runtime::real_sleeper());
    if (!callback) {
        co_return fail(callback.error());
    }
    co_return json_text(http::write_record(*callback));
}

runtime::Task<CommandResult> exchange_oauth_code_command(CommandContext context) {
    const nlohmann::json* value = context.args.find("req");
    if (value == nullptr) {
        co_return fail(context.args.missing("req"));
    }
    auto request = http::fit_record<signin::TokenExchangeRequest>(*value);
    if (!request) {
        co_return fail(context.args.invalid_args("req", request.error()));
    }
    auto tokens =
        co_await signin::exchange_oauth_code(std::move(*request), signin::kTokenExchangeTimeLimit);
    if (!tokens) {
        co_return fail(tokens.error());
    }
    co_return json_text(http::write_record(*tokens));
}

}  // namespace vyk::commands
