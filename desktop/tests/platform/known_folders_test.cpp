#include "platform/known_folders.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/test_home.hpp"

extern char** environ;

namespace vyk::platform {
namespace {

class KnownFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::TestHome::downloads_unnamed()) {
            GTEST_SKIP() << "runs in a process with the Downloads folder named";
        }
        home.name_downloads(home.named_downloads());
    }
    void TearDown() override { home.name_downloads(home.named_downloads()); }
    testing::TestHome& home = testing::TestHome::get();
};

TEST_F(KnownFolders, DownloadsIsTheFolderTheUserDirsSettingsName) {
    EXPECT_EQ(downloads_folder(), home.named_downloads());

    // A folder moved elsewhere, also outside the home, is followed after a reload.
    auto moved = home.root() / "elsewhere" / "My Downloads";
    home.name_downloads(moved);
    EXPECT_EQ(downloads_folder(), moved);
}

// Runs only inside the child process of the test below.
TEST(KnownFoldersUnnamed, TheHomesDownloadsIsUsedAndNotCreated) {
    if (!testing::TestHome::downloads_unnamed()) {
        GTEST_SKIP() << "runs in the child of WithoutASettingTheHomesDownloadsIsUsed";
    }
    auto& home = testing::TestHome::get();
    EXPECT_EQ(downloads_folder(), home.home() / "Downloads");
    EXPECT_FALSE(std::filesystem::exists(home.home() / "Downloads"));
}

TEST_F(KnownFolders, WithoutASettingTheHomesDownloadsIsUsed) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const char* argv[] = {self.c_str(), "--gtest_filter=KnownFoldersUnnamed.*", nullptr};
    setenv("VYK_TEST_DOWNLOADS_UNNAMED", "1", 1);
    pid_t child = -1;
    int spawned =
        posix_spawn(&child, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
    unsetenv("VYK_TEST_DOWNLOADS_UNNAMED");
    ASSERT_EQ(spawned, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vyk::platform
