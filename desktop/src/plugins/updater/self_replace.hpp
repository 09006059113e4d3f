#pragma once
// Installing an update on Linux: the artifact is the program's executable, which replaces the
// running one atomically, and then the program starts itself again.

#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::plugins::updater {

// The file the running program was started from (symbolic links resolved).
Result<std::filesystem::path> running_executable();

// Writes `bytes` to a temporary file beside `target` with the target's mode, flushes it, and
// renames it over `target`, so the executable is at every moment either the old or the new
// file. Nothing is left behind on failure. A folder the user cannot write (a packaged install)
// fails with a text that points to the package manager.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// The text for a replacement that the file system refused with `error_number` in `folder`.
std::string install_refused_text(int error_number, const std::filesystem::path& folder);

// Replaces the process by `executable` started with the arguments this process was started
// with. Open descriptors (listening sockets, the web view's channels) are closed on the way,
// so the new process starts from a clean slate. Returns only when that fails.
Result<void> restart_program(const std::filesystem::path& executable);

}  // namespace vyk::plugins::updater
