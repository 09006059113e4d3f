#pragma once
// Saving a file from the Korva server into the user's Downloads folder, and showing a saved
// file in the desktop's file manager. Nothing is ever written outside the Downloads folder:
// the name comes from the answer only when it is a single plain file name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {

// The body is held whole in memory before it is written; past this it is refused.
inline constexpr std::size_t download_body_limit = std::size_t{1} << 30;

// The file name a content-disposition value names in its quoted form (filename="..."), or
// none: no value, a byte outside visible ASCII and tab, no quoted name, or a name that is not
// a plain file name.
std::optional<std::string> attachment_file_name(std::optional<std::string_view> value);

// Not empty, not "." or "..", and without "/", "\" or ":".
bool is_plain_file_name(std::string_view name);

// The n-th alternative of a taken name: "report.csv" -> "report (n).csv", ".env" ->
// ".env (n)", "README" -> "README (n)"; the extension is what follows the last "." that is not
// the first character.
std::string numbered_file_name(std::string_view name, std::uint64_t n);

// Creates a new file in `folder` called `name`, or the first free numbered alternative, and
// writes `bytes` into it. Creation is exclusive, so a file that appears meanwhile (another
// download of the same name) is never overwritten: the next number is tried instead.
// Fails with "Failed to save file: {}".
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes);

struct DownloadSettings {
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
    std::size_t body_limit = download_body_limit;
};

// Fetches `url` with the bearer token and saves the body in the Downloads folder; the saved
// file's path as text.
runtime::Task<Result<std::string>> download_file(std::string url, std::string token,
                                                 DownloadSettings settings);
// With the real clock and the usual limit.
runtime::Task<Result<std::string>> download_file(std::string url, std::string token);

// Shows an existing file or folder in the file manager; "File not found" otherwise.
Result<void> reveal_file(const std::string& path);

runtime::Task<CommandResult> download_file_command(CommandContext context);
runtime::Task<CommandResult> reveal_file_command(CommandContext context);

}  // namespace vyk::proxy
