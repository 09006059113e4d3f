#include "plugins/updater/self_replace.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/temp_dir.hpp"

namespace vyk::plugins::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(SelfReplace, ReplacesTheFileAndKeepsItsMode) {
    const test::TempDir dir;
    const auto exe = dir / "vyk-app";
    test::write_file(exe, "old build");
    ::chmod(exe.c_str(), 0751);
    struct stat before {};
    ::stat(exe.c_str(), &before);

    const auto replaced = replace_executable(exe, std::string("new build\0bytes", 15));
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(test::read_file(exe), std::string("new build\0bytes", 15));
    EXPECT_EQ(mode_of(exe), 0751u);
    struct stat after {};
    ::stat(exe.c_str(), &after);
    // A new file took the name (a rename), rather than the old one being rewritten in place,
    // which a running program's mapping would not survive.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(SelfReplace, AProgramRunningFromTheOldFileKeepsRunning) {
    const test::TempDir dir;
    const auto exe = dir / "program";
    test::write_file(exe, "#!/bin/sh\nexit 3\n");
    ::chmod(exe.c_str(), 0755);
    const int old_handle = ::open(exe.c_str(), O_RDONLY);
    ASSERT_GE(old_handle, 0);
    ASSERT_TRUE(replace_executable(exe, "#!/bin/sh\nexit 7\n").ok());
    char buffer[32] = {};
    ASSERT_GT(::read(old_handle, buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "#!/bin/sh\nexit 3\n");
    ::close(old_handle);
    EXPECT_EQ(WEXITSTATUS(std::system(exe.c_str())), 7);
}

TEST(SelfReplace, AMissingTargetFailsWithoutLeavingFiles) {
    const test::TempDir dir;
    const auto replaced = replace_executable(dir / "absent", "bytes");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

// Root writes anywhere, so a packaged install is imitated with the immutable attribute then.
class UnwritableFolder {
  public:
    explicit UnwritableFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            applied_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            applied_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~UnwritableFolder() {
        if (!applied_) {
            return;
        }
        if (::geteuid() != 0) {
            ::chmod(dir_.c_str(), 0755);
            return;
        }
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool applied() const { return applied_; }

  private:
    fs::path dir_;
    bool applied_ = false;
};

TEST(SelfReplace, AFolderTheUserCannotWritePointsToThePackageManager) {
    const test::TempDir dir;
    const auto exe = dir / "vyk-app";
    test::write_file(exe, "packaged build");
    const UnwritableFolder locked(dir.path());
    if (!locked.applied()) {
        GTEST_SKIP() << "cannot make a folder unwritable here";
    }
    const auto replaced = replace_executable(exe, "new build");
    ASSERT_FALSE(replaced.ok());
    EXPECT_THAT(replaced.error(), HasSubstr("is not writable"));
    EXPECT_THAT(replaced.error(), HasSubstr("package manager"));
    EXPECT_THAT(replaced.error(), HasSubstr(dir.path().string()));
    EXPECT_EQ(test::read_file(exe), "packaged build");
}

// Run by the package test as a user other than root, with VYK_INSTALLED_APP naming the
// program the package installed: the updater must refuse and leave that file alone.
TEST(SelfReplace, AnInstalledCopyIsLeftToThePackageManager) {
    const char* installed = std::getenv("VYK_INSTALLED_APP");
    if (installed == nullptr || *installed == '\0') {
        GTEST_SKIP() << "VYK_INSTALLED_APP names no installed program";
    }
    const fs::path exe(installed);
    const auto before = test::read_file(exe);
    const auto replaced = replace_executable(exe, "new build");
    ASSERT_FALSE(replaced.ok());
    EXPECT_THAT(replaced.error(), HasSubstr("package manager"));
    EXPECT_THAT(replaced.error(), HasSubstr(exe.parent_path().string()));
    EXPECT_EQ(test::read_file(exe), before);
}

TEST(SelfReplace, RefusalTexts) {
    for (const int error_number : {EACCES, EPERM, EROFS}) {
        EXPECT_THAT(install_refused_text(error_number, "/usr/bin"), HasSubstr("package manager"));
    }
    EXPECT_THAT(install_refused_text(ENOSPC, "/opt/vyk"),
                ::testing::Not(HasSubstr("package manager")));
}

TEST(SelfReplace, FindsTheRunningExecutable) {
    const auto exe = running_executable();
    ASSERT_TRUE(exe.ok()) << exe.error();
    EXPECT_EQ(exe->filename(), "plugins_tests");
}

}  // namespace
}  // namespace vyk::plugins::updater
