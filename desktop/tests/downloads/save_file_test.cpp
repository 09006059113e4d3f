/*
 * Exercises saving bytes under a wanted name directly on the file system, with no download
 * involved. The tests cover names already taken, many threads wanting the same name, and failures
 * whose message carries the system's error text.
 */
#include "downloads/save_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/test_home.hpp"

namespace vyk::downloads {
namespace {

using ::testing::StartsWith;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveNewFile : public ::testing::Test {
  protected:
    // Each test starts with an empty folder, so the numbers expected in file names do not depend
    // on earlier tests.
    void SetUp() override { testing::TestHome::reset_folder(folder); }
    std::filesystem::path folder = testing::TestHome::get().root() / "save" / "Downloads";
};

TEST_F(SaveNewFile, TakenNamesMoveOnToTheNextFreeNumber) {
    std::filesystem::create_directory(folder / "report (1).csv");  // a folder takes a name too
    // An existence check that follows links would report this name as free, since the target is
    // missing. The name must count as taken, so the second save goes from report.csv past (1) and
    // (2) to (3).
    std::filesystem::create_symlink(folder / "nowhere", folder / "report (2).csv");  // dangling

    auto first = save_new_file(folder, "report.csv", "one");
    auto second = save_new_file(folder, "report.csv", "two");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, folder / "report.csv");
    EXPECT_EQ(*second, folder / "report (3).csv");
    EXPECT_EQ(contents(*first), "one");
    EXPECT_EQ(contents(*second), "two");
    // The dangling link was not followed.
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

TEST_F(SaveNewFile, ConcurrentSavesOfOneNameEachGetTheirOwnFile) {
    constexpr int writers = 8;
    std::vector<std::thread> threads;
    std::vector<std::filesystem::path> saved(writers);
    std::atomic<int> ready{0};
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spinning until all eight threads have arrived makes the saves start together and
            // compete for the name.
            while (ready < writers) {
            }
            auto result = save_new_file(folder, "same.bin", std::string(1000, char('a' + i)));
            if (result.ok()) {
                // Each thread writes only its own slot of a vector sized beforehand, so no lock is
                // needed.
                saved[i] = *result;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::filesystem::path> distinct(saved.begin(), saved.end());
    EXPECT_EQ(distinct.size(), std::size_t(writers));
    // Each writer used its own letter, so mixed or overwritten contents would show. A failed save
    // leaves an empty path, which could pass as one distinct entry above but reads back as empty
    // text here.
    for (int i = 0; i < writers; ++i) {
        EXPECT_EQ(contents(saved[i]), std::string(1000, char('a' + i)));
    }
}

TEST_F(SaveNewFile, FailuresNameTheSystemError) {
    auto missing = save_new_file(folder / "absent", "x.txt", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to save file: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));

    // A name with a separator is refused rather than written anywhere.
    auto escaping = save_new_file(folder, "../escaped.txt", "x");
    ASSERT_FALSE(escaping.ok());
    EXPECT_THAT(escaping.error(), StartsWith("Failed to save file: "));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escaped.txt"));

    if (geteuid() != 0) {  // permissions do not stop the superuser
        chmod(folder.c_str(), 0555);
        auto denied = save_new_file(folder, "x.txt", "x");
        // Write permission is restored before the assertion, which would otherwise leave the test
        // early with a folder that cannot be cleared.
        chmod(folder.c_str(), 0755);
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error(), "Failed to save file: Permission denied");
    }
}

}  // namespace
}  // namespace vyk::downloads
