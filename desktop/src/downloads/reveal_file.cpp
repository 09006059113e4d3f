#include "downloads/reveal_file.hpp"

#include <filesystem>
#include <system_error>

#include "platform/reveal.hpp"

namespace vyk::proxy {

Result<void> reveal_file(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error) || error) {
        return fail("File not found");
    }
    return platform::reveal_in_file_manager(path);
}

runtime::Task<CommandResult> reveal_file_command(CommandContext context) {
    auto path = context.args.string("path");
    if (!path) {
        co_return fail(path.error());
    }
    auto revealed = reveal_file(*path);
    if (!revealed) {
        co_return fail(revealed.error());
    }
    co_return null_result();
}

}  // namespace vyk::proxy
