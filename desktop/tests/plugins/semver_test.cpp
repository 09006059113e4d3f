#include "plugins/updater/semver.hpp"

#include <gtest/gtest.h>

namespace vyk::plugins::updater {
namespace {

Version v(const char* text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Version{};
}

TEST(Semver, ParsesCorePreReleaseAndBuild) {
    const auto version = v("1.20.3-rc.1+build.7");
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 20u);
    EXPECT_EQ(version.patch, 3u);
    EXPECT_EQ(version.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(version.build, "build.7");
    EXPECT_EQ(version.text(), "1.20.3-rc.1+build.7");
}

TEST(Semver, RefusesMalformedVersions) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "a.b.c", " 1.2.3", "1.2.3 ",
                             "v1.2.3", "-1.2.3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
    }
}

// The precedence example of semver.org, each strictly below the next.
TEST(Semver, OrdersByPrecedence) {
    const char* ascending[] = {"0.1.0",
                               "0.1.1",
                               "0.9.0",
                               "0.10.0",
                               "1.0.0-alpha",
                               "1.0.0-alpha.1",
                               "1.0.0-alpha.beta",
                               "1.0.0-beta",
                               "1.0.0-beta.2",
                               "1.0.0-beta.11",
                               "1.0.0-rc.1",
                               "1.0.0",
                               "1.0.1",
                               "1.10.0",
                               "2.0.0",
                               "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(is_newer(v(ascending[i + 1]), v(ascending[i])))
            << ascending[i + 1] << " > " << ascending[i];
        EXPECT_FALSE(is_newer(v(ascending[i]), v(ascending[i + 1])))
            << ascending[i] << " !> " << ascending[i + 1];
    }
}

TEST(Semver, BuildMetadataDoesNotCount) {
    EXPECT_EQ(compare_versions(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_FALSE(is_newer(v("0.1.0+next"), v("0.1.0")));
}

}  // namespace
}  // namespace vyk::plugins::updater
