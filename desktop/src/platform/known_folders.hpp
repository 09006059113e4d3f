#pragma once
// Where the user keeps things: the folders the desktop names for downloads and home.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vyk::platform {

// The user's Downloads folder: the XDG user directory for downloads when the desktop names
// one, else "Downloads" in the home folder; none when neither can be determined. The folder
// is only named here, never created. The user-dirs settings are read at every call, so a
// folder the user moves while the program runs is followed.
std::optional<std::filesystem::path> downloads_folder();

// The folder that the user-dirs settings text names for `key` (such as "XDG_DOWNLOAD_DIR"),
// with "$HOME" standing for `home`; none when the text does not name one.
std::optional<std::filesystem::path> user_dir_from_settings(std::string_view settings,
                                                            std::string_view key,
                                                            const std::filesystem::path& home);

}  // namespace vyk::platform
