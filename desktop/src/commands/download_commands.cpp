#include "commands/download_commands.hpp"

#include <utility>

#include "downloads/download_file.hpp"
#include "downloads/reveal_file.hpp"
#include "http/json/record_writer.hpp"

namespace vyk::commands {

runtime::Task<CommandResult> download_file_command(CommandContext context) {
    auto url = context.args.string("url");
    if (!url) {
        co_return fail(url.error());
    }
    auto token = context.args.string("token");
    if (!token) {
        co_return fail(token.error());
    }
    auto saved = co_await downloads::download_file(std::move(*url), std::move(*token));
    if (!saved) {
        co_return fail(saved.error());
    }
    co_return json_text(http::write_json(*saved));
}

runtime::Task<CommandResult> reveal_file_command(CommandContext context) {
    auto path = context.args.string("path");
    if (!path) {
        co_return fail(path.error());
    }
    auto revealed = downloads::reveal_file(*path);
    if (!revealed) {
        co_return fail(revealed.error());
    }
    co_return null_result();
}

}  // namespace vyk::commands
