#include "platform/known_folders.hpp"

#include <glib.h>

namespace vyk::platform {

namespace {

std::optional<std::filesystem::path> absolute_folder(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::filesystem::path folder(text);
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
    if (auto folder = absolute_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))) {
        return folder;
    }
    if (auto home = absolute_folder(g_get_home_dir())) {
        return *home / "Downloads";
    }
    return std::nullopt;
}

void reload_known_folders() {
    g_reload_user_special_dirs_cache();
}

}  // namespace vyk::platform
