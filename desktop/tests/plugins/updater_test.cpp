// The updater against a local HTTPS feed: finding a release, downloading it step by step,
// verifying its signature and installing it into a temporary copy of the program.

#include "plugins/updater/updater.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "http/client/client_test_support.hpp"
#include "plugins/minisign_keys.hpp"
#include "plugins/temp_dir.hpp"

namespace vyk::plugins::updater {
namespace {

using ::testing::HasSubstr;
using vyk::http::testing::answer;
using vyk::http::testing::Exchange;
using vyk::http::testing::run;
using vyk::http::testing::TestServer;
using vyk::test::base64;
using vyk::test::MinisignKeyPair;

const std::string kArtifact = "#!/bin/sh\necho new build\n";

struct Feed {
    std::string manifest;
    int status = 200;
};

class UpdaterTest : public ::testing::Test {
  protected:
    UpdaterTest()
        : keys_(MinisignKeyPair::generate()),
          server_(
              [this](Exchange& exchange) {
                  if (exchange.request.target == "/artifact") {
                      exchange.write(answer(200, "OK", kArtifact));
                      return;
                  }
                  std::lock_guard lock(mutex_);
                  exchange.write(answer(feed_.status, "Whatever", feed_.manifest,
                                        {{"Content-Type", "application/json"}}));
              },
              vyk::http::testing::test_certificates().server) {
        target_ = dir_ / "vyk-app";
        test::write_file(target_, "old build");
        ::chmod(target_.c_str(), 0754);
    }

    std::string endpoint() const {
        return server_.url("/vyk-desktop/{{target}}/{{arch}}/{{current_version}}");
    }

    void publish(const std::string& version, const std::string& signature_text, int status = 200) {
        nlohmann::json manifest = {
            {"version", version},
            {"notes", "Notes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server_.url("/artifact")}, {"signature", base64(signature_text)}}}}}};
        std::lock_guard lock(mutex_);
        feed_ = {manifest.dump(), status};
    }

    std::shared_ptr<Updater> make(UpdaterSettings settings) {
        auto client = vyk::http::testing::make_client();
        return Updater::create({
            .settings = std::move(settings),
            .current_version = *parse_version("0.1.0"),
            .client = [client]() -> Result<std::shared_ptr<vyk::http::Client>> { return client; },
            .install_target = [this]() -> Result<std::filesystem::path> { return target_; },
            .restart = [this](const std::filesystem::path& path) -> Result<void> {
                restarted_with_ = path;
                return fail("restart stands in for exec");
            },
        });
    }

    std::shared_ptr<Updater> make() { return make({{endpoint()}, keys_.public_key_file()}); }

    std::vector<DownloadEvent> download(Updater& updater, std::uint64_t id, std::string* error) {
        std::vector<DownloadEvent> events;
        for (int i = 0; i < 1000; ++i) {
            auto event = run(updater.download_step(id));
            if (!event) {
                *error = event.error();
                return events;
            }
            events.push_back(*event);
            if (event->kind == DownloadEvent::Kind::finished) {
                return events;
            }
        }
        *error = "never finished";
        return events;
    }

    MinisignKeyPair keys_;
    std::mutex mutex_;
    Feed feed_;
    TestServer server_;
    test::TempDir dir_;
    std::filesystem::path target_;
    std::optional<std::filesystem::path> restarted_with_;
};

TEST_F(UpdaterTest, FindsDownloadsVerifiesAndInstallsASignedRelease) {
    publish("0.2.0", keys_.signature_file(kArtifact));
    auto updater = make();
    auto found = run(updater->check());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->release.version.text(), "0.2.0");
    EXPECT_EQ((*found)->release.notes, "Notes");
    EXPECT_EQ(server_.received().front().target, "/vyk-desktop/linux/x86_64/0.1.0");

    const auto id = (*found)->id;
    // Installing before the download has been verified does nothing.
    EXPECT_FALSE(updater->install(id).ok());
    EXPECT_EQ(test::read_file(target_), "old build");

    std::string error;
    const auto events = download(*updater, id, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
    EXPECT_EQ(events.front().length, kArtifact.size());
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
        total += events[i].length.value_or(0);
    }
    EXPECT_EQ(total, kArtifact.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);

    const auto installed = updater->install(id);
    ASSERT_FALSE(installed.ok());  // the stand-in restart fails
    EXPECT_EQ(installed.error(), "restart stands in for exec");
    EXPECT_EQ(test::read_file(target_), kArtifact);
    struct stat info {};
    ::stat(target_.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0754u);
    EXPECT_EQ(restarted_with_, target_);
}

TEST_F(UpdaterTest, NothingIsInstalledUnlessTheSignatureVerifies) {
    const auto other = MinisignKeyPair::generate();
    const std::pair<std::string, std::string> cases[] = {
        {other.signature_file(kArtifact), "different key"},
        {keys_.signature_file(kArtifact + "tampered"), "does not match"},
        {"not a signature", "Invalid update signature"},
    };
    for (const auto& [signature, expected] : cases) {
        publish("0.2.0", signature);
        auto updater = make();
        auto found = run(updater->check());
        ASSERT_TRUE(found.ok() && found->has_value()) << expected;
        const auto installed = run(updater->download_and_install((*found)->id));
        ASSERT_FALSE(installed.ok()) << expected;
        EXPECT_THAT(installed.error(), HasSubstr(expected));
        EXPECT_EQ(test::read_file(target_), "old build");
        EXPECT_FALSE(restarted_with_);
        // The refused download is forgotten.
        EXPECT_FALSE(updater->install((*found)->id).ok());
    }
}

TEST_F(UpdaterTest, NoContentOrNoNewerVersionIsNoUpdate) {
    auto updater = make();
    for (const char* version : {"0.1.0", "0.0.9", "0.1.0-beta.1"}) {
        publish(version, keys_.signature_file(kArtifact));
        auto found = run(updater->check());
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    publish("9.9.9", "", 204);
    auto found = run(updater->check());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value());
}

TEST_F(UpdaterTest, CheckFailsWithUnusableSettingsOrFeeds) {
    publish("0.2.0", keys_.signature_file(kArtifact));
    const std::pair<UpdaterSettings, std::string> cases[] = {
        {{{endpoint()}, "REPLACE-WITH-THE-UPDATE-SIGNING-PUBLIC-KEY"}, "public key"},
        {{{}, keys_.public_key_file()}, "no endpoints"},
        {{{"http://127.0.0.1:9/vyk-desktop/{{target}}"}, keys_.public_key_file()}, "https"},
    };
    for (const auto& [settings, expected] : cases) {
        auto found = run(make(settings)->check());
        ASSERT_FALSE(found.ok()) << expected;
        EXPECT_THAT(found.error(), HasSubstr(expected));
    }
    EXPECT_EQ(server_.connections(), 0);

    publish("0.2.0", "", 500);
    auto failed = run(make()->check());
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr("500"));
}

TEST_F(UpdaterTest, ALaterEndpointAnswersWhenAnEarlierOneFails) {
    publish("0.3.0", keys_.signature_file(kArtifact));
    TestServer broken([](Exchange& exchange) { exchange.close(); },
                      vyk::http::testing::test_certificates().server);
    auto updater = make({{broken.url("/feed"), endpoint()}, keys_.public_key_file()});
    auto found = run(updater->check());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->release.version.text(), "0.3.0");
}

TEST(UpdaterSettings, ReadsTheContextEntry) {
    auto settings =
        read_updater_settings({{"endpoints", {"https://u.example/{{target}}"}}, {"pubkey", "KEY"}});
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://u.example/{{target}}"});
    EXPECT_EQ(settings->pubkey, "KEY");
    EXPECT_FALSE(read_updater_settings(nullptr).ok());
    EXPECT_FALSE(read_updater_settings({{"endpoints", "x"}, {"pubkey", "k"}}).ok());
    EXPECT_FALSE(read_updater_settings({{"endpoints", {1}}, {"pubkey", "k"}}).ok());
    EXPECT_FALSE(read_updater_settings({{"endpoints", nlohmann::json::array()}}).ok());
}

}  // namespace
}  // namespace vyk::plugins::updater
