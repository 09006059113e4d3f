#pragma once
// Where the user keeps things: the folders the desktop names for downloads and home.

#include <filesystem>
#include <optional>

namespace vyk::platform {

// The user's Downloads folder: the XDG user directory for downloads when the desktop names
// one, else "Downloads" in the home folder; none when neither can be determined. The folder
// is only named here, never created.
std::optional<std::filesystem::path> downloads_folder();

// Forgets what was read of the user's directory settings so the next lookup reads them
// again (the settings are cached for the life of the process). Not thread-safe: tests only.
void reload_known_folders();

}  // namespace vyk::platform
