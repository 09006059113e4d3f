/*
 * Calls the reveal command through the dispatcher, first with a missing argument and with paths
 * that do not exist, then with a real file. For the real file a private D-Bus session with a fake
 * file manager records the request, so the test can inspect the URI without a desktop.
 */
#include "downloads/reveal_file.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake_file_manager.hpp"
#include "platform/test_home.hpp"
#include "support/command_harness.hpp"

namespace vyk::downloads {
namespace {

using test_support::CommandHarness;
using test_support::shown;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(RevealFileCommand, ArgumentsAndAnswersThroughTheDispatcher) {
    auto& home = testing::TestHome::get();
    auto downloads = home.named_downloads();
    testing::TestHome::reset_folder(downloads);
    home.name_downloads(downloads);
    std::ofstream(downloads / "a.txt") << "A";

    CommandHarness harness;
    EXPECT_EQ(shown(harness.call("reveal_file")),
              "error: invalid args `path` for command `reveal_file`: command reveal_file missing "
              "required key path");
    // An empty path is a valid argument and gets the same answer as a file that is not there.
    for (std::string missing : {(downloads / "gone.txt").string(), std::string()}) {
        EXPECT_EQ(shown(harness.call("reveal_file", nlohmann::json{{"path", missing}}.dump())),
                  "error: File not found");
    }

    // The desktop session's bus carries the request to its file manager.
    testing::PrivateBus bus(home.root() / "download-bus");
    ASSERT_TRUE(bus.running());
    testing::FakeFileManager manager(bus.address());
    ASSERT_TRUE(manager.ready());
    // Set before the call, so that the request goes to the private bus and not to a session bus of
    // the machine running the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(shown(harness.call("reveal_file",
                                 nlohmann::json{{"path", (downloads / "a.txt").string()}}.dump())),
              "null");
    auto calls = manager.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0], ElementsAre(StartsWith("file://")));
    // The folder is called "Fetched Files"; its space must be percent-encoded in the URI.
    EXPECT_THAT(calls[0][0], HasSubstr("/Fetched%20Files/a.txt"));
}

}  // namespace
}  // namespace vyk::downloads
