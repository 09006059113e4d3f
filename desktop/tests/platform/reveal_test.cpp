#include "platform/reveal.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake_file_manager.hpp"
#include "platform/test_home.hpp"
#include "support/patience.hpp"

namespace vyk::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Reveal : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::TestHome::reset_folder(folder);
        std::ofstream(folder / "report (1).csv") << "a,b\n";
        std::filesystem::create_directories(folder / "sub");
    }

    // Installs a default handler for folders that writes what it was given into `opened`.
    void install_folder_handler() {
        auto apps = home.data() / "applications";
        std::filesystem::create_directories(apps);
        auto script = home.root() / "open-folder.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string()
                              << ".part' && mv '" << opened.string() << ".part' '"
                              << opened.string() << "'\n";
        chmod(script.c_str(), 0755);
        std::ofstream(apps / "vyk-test-folders.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test folders\nExec=" << script.string()
            << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
        std::ofstream(home.config() / "mimeapps.list")
            << "[Default Applications]\ninode/directory=vyk-test-folders.desktop\n";
    }

    void remove_folder_handler() {
        std::filesystem::remove(home.data() / "applications" / "vyk-test-folders.desktop");
        std::filesystem::remove(home.config() / "mimeapps.list");
    }

    std::string wait_for_opened() {
        testing::eventually([&] { return std::filesystem::exists(opened); });
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TestHome& home = testing::TestHome::get();
    std::filesystem::path folder = home.root() / "reveal" / "Fetched Files";
    std::filesystem::path opened = home.root() / "reveal" / "opened.txt";
};

TEST_F(Reveal, AsksTheFileManagerOnTheBusToShowTheItem) {
    testing::PrivateBus bus(home.root() / "reveal-bus");
    ASSERT_TRUE(bus.running());
    testing::FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ready());

    ASSERT_TRUE(reveal_in_file_manager(folder / "report (1).csv", bus.address()).ok());
    // A folder, given with a trailing slash, is shown selected in its parent.
    ASSERT_TRUE(reveal_in_file_manager(folder / "sub" / "", bus.address()).ok());

    auto calls = manager.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], ElementsAre("file://" + folder.parent_path().string() +
                                      "/Fetched%20Files/report%20(1).csv"));
    EXPECT_THAT(calls[1],
                ElementsAre("file://" + folder.parent_path().string() + "/Fetched%20Files/sub"));
}

TEST_F(Reveal, WithoutAFileManagerOnTheBusTheFolderOpensWithTheDefaultHandler) {
    testing::PrivateBus bus(home.root() / "reveal-bus");
    ASSERT_TRUE(bus.running());
    install_folder_handler();

    ASSERT_TRUE(reveal_in_file_manager(folder / "report (1).csv", bus.address()).ok());
    EXPECT_THAT(wait_for_opened(),
                AnyOf(StartsWith("file://" + folder.parent_path().string() + "/Fetched%20Files"),
                      StartsWith(folder.string())));
    remove_folder_handler();
}

TEST_F(Reveal, FailsWhenNeitherTheBusNorAHandlerCanShowIt) {
    remove_folder_handler();
    auto result = reveal_in_file_manager(folder / "report (1).csv", "");
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith("Failed to reveal file: "));
    EXPECT_GT(result.error().size(), std::string("Failed to reveal file: ").size());

    // The session bus of the test home does not exist either.
    result = reveal_in_file_manager(folder / "report (1).csv");
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith("Failed to reveal file: "));
}

}  // namespace
}  // namespace vyk::platform
