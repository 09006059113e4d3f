#include "commands/credential_commands.hpp"

#include <fmt/format.h>

#include "korva/url.hpp"
#include "logging/log.hpp"
#include "runtime/trim.hpp"

namespace vyk::commands {

namespace {

constexpr const char* kTarget = "vyk_app::proxy::commands";

}  // namespace

runtime::Task<Result<void>> set_korva_auth(proxy::ProxyState& state, std::string access_token,
                                           std::string base_url) {
    if (access_token.empty()) {
        co_return fail("Access token cannot be empty");
    }
    if (base_url.empty()) {
        co_return fail("Base URL cannot be empty");
    }
    if (!base_url.starts_with("https://") && !base_url.starts_with("http://")) {
        co_return fail("Base URL must start with http:// or https://");
    }
    co_await state.set_server_credentials(std::move(access_token), base_url);
    log::info(kTarget, "Korva auth configured for: {}", korva::url_for_log(base_url));
    co_return Result<void>{};
}

runtime::Task<void> clear_korva_auth(proxy::ProxyState& state) {
    co_await state.clear_server_credentials();
    log::info(kTarget, "Korva auth cleared");
}

runtime::Task<Result<void>> set_openai_api_key(proxy::ProxyState& state, std::string api_key) {
    std::string_view trimmed = runtime::trim_unicode_white_space(api_key);
    if (trimmed.empty()) {
        co_return fail("API key cannot be empty");
    }
    if (!trimmed.starts_with(kChatKeyPrefix)) {
        co_return fail(
            fmt::format("Invalid API key format (should start with {})", kChatKeyPrefix));
    }
    co_await state.set_chat_key(std::string(trimmed));
    log::info(kTarget, "OpenAI API key configured");
    co_return Result<void>{};
}

runtime::Task<bool> get_openai_api_key_status(proxy::ProxyState& state) {
    co_return co_await state.has_chat_key();
}

runtime::Task<void> clear_openai_api_key(proxy::ProxyState& state) {
    co_await state.clear_chat_key();
    log::info(kTarget, "OpenAI API key cleared");
}

runtime::Task<CommandResult> set_korva_auth_command(CommandContext context) {
    auto access_token = context.args.string("accessToken");
    if (!access_token) {
        co_return fail(access_token.error());
    }
    auto base_url = context.args.string("baseUrl");
    if (!base_url) {
        co_return fail(base_url.error());
    }
    auto stored =
        co_await set_korva_auth(*context.state, std::move(*access_token), std::move(*base_url));
    if (!stored) {
        co_return fail(stored.error());
    }
    co_return null_result();
}

runtime::Task<CommandResult> clear_korva_auth_command(CommandContext context) {
    co_await clear_korva_auth(*context.state);
    co_return null_result();
}

runtime::Task<CommandResult> set_openai_api_key_command(CommandContext context) {
    auto api_key = context.args.string("apiKey");
    if (!api_key) {
        co_return fail(api_key.error());
    }
    auto stored = co_await set_openai_api_key(*context.state, std::move(*api_key));
    if (!stored) {
        co_return fail(stored.error());
    }
    co_return null_result();
}

runtime::Task<CommandResult> get_openai_api_key_status_command(CommandContext context) {
    co_return json_text(co_await get_openai_api_key_status(*context.state));
}

runtime::Task<CommandResult> clear_openai_api_key_command(CommandContext context) {
    co_await clear_openai_api_key(*context.state);
    co_return null_result();
}

}  // namespace vyk::commands
