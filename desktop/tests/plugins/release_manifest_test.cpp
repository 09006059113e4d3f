#include "plugins/updater/release_manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/updater/endpoint.hpp"

namespace vyk::plugins::updater {
namespace {

using ::testing::HasSubstr;

const Version kCurrent = *parse_version("0.1.0");

TEST(ReleaseManifest, ReadsTheSingleBuildForm) {
    const auto release = read_release_manifest(
        R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z",)"
        R"("url":"https://updates.example/vyk-0.2.0","signature":"c2ln"})");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release->version.text(), "0.2.0");
    EXPECT_EQ(release->notes, "Fixes");
    EXPECT_EQ(release->pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(release->url, "https://updates.example/vyk-0.2.0");
    EXPECT_EQ(release->signature, "c2ln");
}

TEST(ReleaseManifest, ReadsThePlatformOfThisBuild) {
    const auto release = read_release_manifest(R"({
        "version": "v1.0.0-rc.2",
        "platforms": {
            "windows-x86_64": {"url": "https://u.example/win", "signature": "d2lu"},
            "linux-x86_64": {"url": "https://u.example/linux", "signature": "bGludXg="}
        }})");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release->version.text(), "1.0.0-rc.2");
    EXPECT_EQ(release->url, "https://u.example/linux");
    EXPECT_EQ(release->signature, "bGludXg=");
    EXPECT_EQ(release->notes, "");
    EXPECT_EQ(release->pub_date, "");
}

TEST(ReleaseManifest, RefusesIncompleteManifests) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {R"({"url":"https://u/x","signature":"s"})", "\"version\""},
        {R"({"version":"latest","url":"https://u/x","signature":"s"})", "Invalid version"},
        {R"({"version":"1.0.0","signature":"s"})", "\"url\""},
        {R"({"version":"1.0.0","url":"https://u/x"})", "\"signature\""},
        {R"({"version":"1.0.0","url":"https://u/x","signature":""})", "\"signature\""},
        {R"({"version":"1.0.0","notes":5,"url":"https://u/x","signature":"s"})", "\"notes\""},
        {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://u/x","signature":"s"}}})",
         "no build for platform linux-x86_64"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u/x"}}})",
         "platform linux-x86_64 has no \"signature\""},
        {R"({"version":"1.0.0","platforms":[]})", "\"platforms\""},
    };
    for (const auto& [body, expected] : cases) {
        const auto release = read_release_manifest(body);
        ASSERT_FALSE(release.ok()) << body;
        EXPECT_THAT(release.error(), HasSubstr(expected)) << body;
    }
}

TEST(ReleaseManifest, OffersOnlyANewerVersion) {
    auto manifest = [](const char* version) {
        return std::string(R"({"version":")") + version +
               R"(","url":"https://u.example/x","signature":"s"})";
    };
    const std::pair<const char*, bool> cases[] = {
        {"0.1.1", true},  {"0.2.0", true},       {"1.0.0", true},          {"0.1.0", false},
        {"0.0.9", false}, {"0.1.0-rc.1", false}, {"0.1.0+rebuild", false},
    };
    for (const auto& [version, offered] : cases) {
        const auto answer = release_from_answer(200, manifest(version), kCurrent);
        ASSERT_TRUE(answer.ok()) << version;
        EXPECT_EQ(answer->has_value(), offered) << version;
    }
}

TEST(ReleaseManifest, NoContentMeansNoUpdateAndOtherStatusesFail) {
    const auto none = release_from_answer(204, "", kCurrent);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    for (const int status : {404, 500, 301}) {
        const auto answer = release_from_answer(status, R"({"version":"9.9.9"})", kCurrent);
        ASSERT_FALSE(answer.ok()) << status;
        EXPECT_THAT(answer.error(), HasSubstr(std::to_string(status)));
    }
    EXPECT_FALSE(release_from_answer(200, "<html>", kCurrent).ok());
}

TEST(UpdateEndpoint, FillsEveryPlaceholder) {
    const auto url = fill_endpoint(
        "https://updates.example/vyk-desktop/{{target}}/{{arch}}/{{current_version}}?t={{target}}",
        kTarget, kArch, "0.1.0");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, "https://updates.example/vyk-desktop/linux/x86_64/0.1.0?t=linux");
}

TEST(UpdateEndpoint, RefusesAnythingButHttps) {
    for (const char* endpoint :
         {"http://updates.example/vyk-desktop/{{target}}", "HTTP://127.0.0.1:8080/x",
          "ftp://updates.example/x", "file:///tmp/feed.json", "https:///no-host", "not a url",
          "updates.example/vyk-desktop"}) {
        EXPECT_FALSE(fill_endpoint(endpoint, kTarget, kArch, "0.1.0").ok()) << endpoint;
    }
    EXPECT_TRUE(fill_endpoint("HTTPS://updates.example/x", kTarget, kArch, "0.1.0").ok());
}

}  // namespace
}  // namespace vyk::plugins::updater
