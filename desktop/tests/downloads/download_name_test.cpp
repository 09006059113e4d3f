#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloads/download.hpp"
#include "platform/test_home.hpp"

namespace vyk::proxy {
namespace {

using ::testing::StartsWith;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DownloadName, OnlyTheQuotedPlainNameIsRead) {
    const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
        {R"(attachment; filename="report.csv")", "report.csv"},
        {R"(attachment;filename="a b.txt")", "a b.txt"},
        {R"(filename="report.csv")", "report.csv"},
        // The text runs to the end of the value (or the next marker) and must end with a quote.
        {R"(attachment; filename="report.csv"; size=120)", std::nullopt},
        {R"(attachment; filename="report.csv"; filename*=UTF-8''r%C3%A9port.csv)", std::nullopt},
        {R"(attachment; filename="a.csv"filename="b.csv")", "a.csv"},
        {R"(attachment; filename="a.csv; filename="b.csv")", std::nullopt},
        {R"(attachment; filename*=UTF-8''report.csv)", std::nullopt},
        {"attachment; filename=report.csv", std::nullopt},
        {"attachment", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        // Anything beyond visible ASCII and tab anywhere in the value.
        {"attachment; filename=\"r\xC3\xA9port.csv\"", std::nullopt},
        {"attachment; x=\xC3\xA9; filename=\"report.csv\"", std::nullopt},
        {"attachment; filename=\"a\x7F.csv\"", std::nullopt},
        {"attachment;\tfilename=\"tab\there.csv\"", "tab\there.csv"},
        // Names that would leave the folder or are not names at all.
        {R"(attachment; filename="../x.csv")", std::nullopt},
        {R"(attachment; filename="C:x.csv")", std::nullopt},
        {R"(attachment; filename="sub\x.csv")", std::nullopt},
        {R"(attachment; filename="sub/x.csv")", std::nullopt},
        {R"(attachment; filename="/etc/passwd")", std::nullopt},
        {R"(attachment; filename="..")", std::nullopt},
        {R"(attachment; filename=".")", std::nullopt},
        {R"(attachment; filename="")", std::nullopt},
        {R"(attachment; filename=")", std::nullopt},
        {R"(attachment; filename="...")", "..."},
        {R"(attachment; filename=".env")", ".env"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(attachment_file_name(value), expected) << (value ? *value : "<no header>");
    }
}

TEST(DownloadName, NumberedAlternativesKeepTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.csv", "report (3).csv"},
        {"archive.tar.gz", "archive.tar (3).gz"},
        {".env", ".env (3)"},
        {"README", "README (3)"},
        {"trailing.", "trailing (3)."},
        {"download", "download (3)"},
        {"..double", ". (3).double"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(numbered_file_name(name, 3), expected) << name;
    }
}

class SaveNewFile : public ::testing::Test {
  protected:
    void SetUp() override { testing::TestHome::reset_folder(folder); }
    std::filesystem::path folder = testing::TestHome::get().root() / "save" / "Downloads";
};

TEST_F(SaveNewFile, TakenNamesMoveOnToTheNextFreeNumber) {
    std::filesystem::create_directory(folder / "report (1).csv");  // a folder takes a name too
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
            while (ready < writers) {
            }
            auto result = save_new_file(folder, "same.bin", std::string(1000, char('a' + i)));
            if (result.ok()) {
                saved[i] = *result;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::filesystem::path> distinct(saved.begin(), saved.end());
    EXPECT_EQ(distinct.size(), std::size_t(writers));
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
        chmod(folder.c_str(), 0755);
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error(), "Failed to save file: Permission denied");
    }
}

}  // namespace
}  // namespace vyk::proxy
