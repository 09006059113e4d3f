#include "platform/known_folders.hpp"

#include <fstream>
#include <iterator>
#include <string>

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

std::string_view skip_blanks(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The value between double quotes at the start of `text`, with the shell's escapes inside
// double quotes undone; none without the closing quote.
std::optional<std::string> quoted_value(std::string_view text) {
    if (!text.starts_with('"')) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            return value;
        }
        if (c == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
            value += text[++i];
            continue;
        }
        value += c;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> folder_of_value(std::string_view value,
                                                     const std::filesystem::path& home) {
    std::string folder;
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        if (!home.is_absolute()) {
            return std::nullopt;
        }
        folder = home.string();
        folder += value.substr(kHome.size());
    } else if (value.starts_with('/')) {
        folder = value;
    } else {
        return std::nullopt;  // relative folders are not allowed here
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return std::filesystem::path(folder);
}

}  // namespace

std::optional<std::filesystem::path> user_dir_from_settings(std::string_view settings,
                                                            std::string_view key,
                                                            const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!settings.empty()) {
        const auto end = settings.find('\n');
        std::string_view line = settings.substr(0, end);
        settings = end == std::string_view::npos ? std::string_view() : settings.substr(end + 1);

        line = skip_blanks(line);
        if (!line.starts_with(key)) {
            continue;
        }
        line = skip_blanks(line.substr(key.size()));
        if (!line.starts_with('=')) {
            continue;
        }
        const auto value = quoted_value(skip_blanks(line.substr(1)));
        if (!value) {
            continue;
        }
        // Like the shell that may source the file, a later line wins.
        if (auto folder = folder_of_value(*value, home)) {
            found = std::move(folder);
        }
    }
    return found;
}

std::optional<std::filesystem::path> downloads_folder() {
    // GLib's own lookup reads the settings once per process and its reload is not safe while
    // other threads ask, so the small file is read here, at every call.
    const auto home = absolute_folder(g_get_home_dir());
    if (const auto config = absolute_folder(g_get_user_config_dir())) {
        std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
        if (file) {
            const std::string settings{std::istreambuf_iterator<char>(file), {}};
            if (auto folder = user_dir_from_settings(settings, "XDG_DOWNLOAD_DIR",
                                                     home.value_or(std::filesystem::path()))) {
                return folder;
            }
        }
    }
    if (home) {
        return *home / "Downloads";
    }
    return std::nullopt;
}

}  // namespace vyk::platform
