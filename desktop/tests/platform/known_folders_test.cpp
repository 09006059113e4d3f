#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "platform/test_home.hpp"

namespace vyk::platform {
namespace {

class KnownFolders : public ::testing::Test {
  protected:
    void SetUp() override { home.name_downloads(home.named_downloads()); }
    void TearDown() override { home.name_downloads(home.named_downloads()); }
    testing::TestHome& home = testing::TestHome::get();
};

// The settings are read at every lookup: a folder the user moves while the program runs is
// followed at once, and so is a settings file that stops naming one.
TEST_F(KnownFolders, DownloadsFollowsTheUserDirsSettingsAtEveryLookup) {
    EXPECT_EQ(downloads_folder(), home.named_downloads());

    auto moved = home.root() / "elsewhere" / "My Downloads";
    home.name_downloads(moved);
    EXPECT_EQ(downloads_folder(), moved);

    home.name_downloads(home.home() / "Back Home");
    EXPECT_EQ(downloads_folder(), home.home() / "Back Home");

    home.write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    EXPECT_EQ(downloads_folder(), home.home() / "Downloads");
    EXPECT_FALSE(std::filesystem::exists(home.home() / "Downloads"));

    std::filesystem::remove(home.config() / "user-dirs.dirs");
    EXPECT_EQ(downloads_folder(), home.home() / "Downloads");
}

TEST(UserDirSettings, Table) {
    const std::filesystem::path home = "/home/u";
    const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/srv/drop\"", "/srv/drop"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/a b/\"  # moved", "/home/u/a b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\$x \\\\ \\n\"", "/home/u/say \"hi\" $x \\ \\n"},
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
        {"XDG_DOWNLOAD_DIR=\"/a\"\r\n", "/a"},
        {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/a"},
        {"XDG_DOWNLOAD_DIR=\"relative/Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"/other\"", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [settings, expected] : cases) {
        EXPECT_EQ(user_dir_from_settings(settings, "XDG_DOWNLOAD_DIR", home), expected) << settings;
    }
    EXPECT_EQ(user_dir_from_settings("XDG_DOWNLOAD_DIR=\"$HOME/x\"", "XDG_DOWNLOAD_DIR", ""),
              std::nullopt);
}

}  // namespace
}  // namespace vyk::platform
