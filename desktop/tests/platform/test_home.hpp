#pragma once
// An isolated home for tests that touch the user's folders: HOME and the XDG variables point
// into one temporary tree for the whole test program. GLib reads these variables once per
// process, so the home is made on first use, before anything asks GLib, and kept.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/known_folders.hpp"

namespace vyk::testing {

class TestHome {
  public:
    static TestHome& get() {
        static TestHome* home = [] {
            auto* made = new TestHome();
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(get().root(), ignored);
            });
            return made;
        }();
        return *home;
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path data() const { return root_ / "data"; }

    // The Downloads folder the tests name in the user-dirs settings; deliberately not the
    // home's "Downloads", so a test can tell which one was used.
    std::filesystem::path named_downloads() const { return home() / "Fetched Files"; }

    // Names `folder` as the XDG Downloads folder ("$HOME/..." form when inside the home).
    void name_downloads(const std::filesystem::path& folder) {
        std::string value = folder.string();
        std::string prefix = home().string() + "/";
        if (value.rfind(prefix, 0) == 0) {
            value = "$HOME/" + value.substr(prefix.size());
        }
        std::ofstream(config() / "user-dirs.dirs", std::ios::trunc)
            << "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\""
            << value << "\"\n";
    }

    // Writes the user-dirs settings as given.
    void write_user_dirs(std::string_view text) {
        std::ofstream(config() / "user-dirs.dirs", std::ios::trunc | std::ios::binary) << text;
    }

    // Empties a folder of the tree (creating it when missing).
    static void reset_folder(const std::filesystem::path& folder) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
    }

  private:
    TestHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vyk-home-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const auto& folder :
             {home(), config(), data(), root_ / "data-dirs", root_ / "cache"}) {
            std::filesystem::create_directories(folder);
        }
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        setenv("XDG_DATA_HOME", data().c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "data-dirs").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "config-dirs").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        // Nothing in a test reaches the desktop session of whoever runs it.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
        setenv("GIO_USE_VFS", "local", 1);
        name_downloads(named_downloads());
    }

    std::filesystem::path root_;
};

}  // namespace vyk::testing
