#include "logging/filter.hpp"

#include <gtest/gtest.h>

#include "logging/setup.hpp"

namespace vyk::log {
namespace {

struct FilterCase {
    const char* directives;
    Level level;
    const char* target;
    bool expected;
};

class FilterGrammar : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterGrammar, AdmitsWhatTheDirectivesSay) {
    const FilterCase& c = GetParam();
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.ok()) << filter.error();
    EXPECT_EQ(filter->enabled(c.level, c.target), c.expected)
        << c.directives << " / " << c.target << " / " << static_cast<int>(c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterGrammar,
    ::testing::Values(
        // A bare level applies to every target.
        FilterCase{"debug", Level::Debug, "vyk_app::proxy::server", true},
        FilterCase{"debug", Level::Trace, "vyk_app", false},
        FilterCase{"DeBuG", Level::Debug, "anything", true},
        FilterCase{"warn", Level::Info, "vyk_app", false},
        FilterCase{"off", Level::Error, "vyk_app", false},
        // Numbers stand for levels: 0 off ... 5 trace.
        FilterCase{"0", Level::Error, "vyk_app", false},
        FilterCase{"1", Level::Error, "vyk_app", true},
        FilterCase{"1", Level::Warn, "vyk_app", false},
        FilterCase{"3", Level::Info, "vyk_app", true},
        FilterCase{"5", Level::Trace, "vyk_app", true},
        // Target directives match by prefix and win over the bare level.
        FilterCase{"vyk_app::proxy=trace,warn", Level::Trace, "vyk_app::proxy::server", true},
        FilterCase{"vyk_app::proxy=trace,warn", Level::Info, "vyk_app", false},
        FilterCase{"vyk_app::proxy=trace,warn", Level::Warn, "vyk_app", true},
        FilterCase{"warn,vyk_app::proxy=trace", Level::Debug, "vyk_app::proxy", true},
        FilterCase{"vyk_app=error,vyk_app::proxy=debug", Level::Debug, "vyk_app::proxy::x", true},
        FilterCase{"vyk_app=error,vyk_app::proxy=debug", Level::Warn, "vyk_app::commands", false},
        FilterCase{"vyk_app::proxy=off,info", Level::Error, "vyk_app::proxy::auth", false},
        // A bare target admits every level of that target, and nothing else.
        FilterCase{"vyk_app::proxy", Level::Trace, "vyk_app::proxy::state", true},
        FilterCase{"vyk_app::proxy", Level::Error, "webkit", false},
        // An empty level means error.
        FilterCase{"vyk_app=", Level::Error, "vyk_app", true},
        FilterCase{"vyk_app=", Level::Warn, "vyk_app", false},
        // Empty directives and blanks around them are ignored; the later of two wins.
        FilterCase{" debug , ,", Level::Debug, "vyk_app", true},
        FilterCase{"vyk_app=trace,vyk_app=warn", Level::Info, "vyk_app", false}));

TEST(FilterGrammar, MalformedDirectivesAreRefused) {
    for (const char* bad : {"a=b=c", "vyk_app=loud", "info,x=verbose", "x=6"}) {
        EXPECT_FALSE(Filter::parse(bad).ok()) << bad;
    }
}

TEST(FilterGrammar, MostVerboseLevelCoversTargetDirectives) {
    EXPECT_EQ(Filter::info_default().most_verbose(), Level::Info);
    EXPECT_EQ(Filter::parse("warn,vyk_app=trace")->most_verbose(), Level::Trace);
    EXPECT_EQ(Filter::off().most_verbose(), std::nullopt);
}

TEST(EnvironmentSettings, AbsentFilterMeansInfoForEveryTarget) {
    const auto s = settings_from(std::nullopt, std::nullopt);
    EXPECT_FALSE(s.warning);
    EXPECT_TRUE(s.filter.enabled(Level::Info, "vyk_app"));
    EXPECT_TRUE(s.filter.enabled(Level::Error, "webkit"));
    EXPECT_FALSE(s.filter.enabled(Level::Debug, "vyk_app"));
}

TEST(EnvironmentSettings, MalformedFilterWarnsOnceAndLogsNothing) {
    const auto s = settings_from(std::nullopt, std::string("a=b=c"));
    ASSERT_TRUE(s.warning);
    EXPECT_NE(s.warning->find("VYK_LOG"), std::string::npos);
    EXPECT_NE(s.warning->find("a=b=c"), std::string::npos);
    EXPECT_EQ(s.warning->find('\n'), std::string::npos);
    EXPECT_FALSE(s.filter.enabled(Level::Error, "vyk_app"));
    EXPECT_FALSE(s.filter.enabled(Level::Error, "a"));
}

TEST(EnvironmentSettings, TheWarningEscapesControlCharactersOfTheValue) {
    const auto s = settings_from(std::nullopt, std::string("a=b=c\n\x1b[2Jx"));
    ASSERT_TRUE(s.warning);
    EXPECT_EQ(s.warning->find('\n'), std::string::npos) << *s.warning;
    EXPECT_EQ(s.warning->find('\x1b'), std::string::npos) << *s.warning;
    EXPECT_NE(s.warning->find("a=b=c\\n\\u{1b}[2Jx"), std::string::npos) << *s.warning;
}

TEST(EnvironmentSettings, FilterThatIsNotUtf8WarnsAndUsesInfo) {
    const auto s = settings_from(std::nullopt, std::string("debug\xff"));
    ASSERT_TRUE(s.warning);
    EXPECT_TRUE(s.filter.enabled(Level::Info, "vyk_app"));
    EXPECT_FALSE(s.filter.enabled(Level::Debug, "vyk_app"));
}

TEST(EnvironmentSettings, ColourDependsOnNoColorAlone) {
    EXPECT_TRUE(settings_from(std::nullopt, std::nullopt).colour);
    EXPECT_TRUE(settings_from(std::string(""), std::nullopt).colour);
    EXPECT_FALSE(settings_from(std::string("1"), std::nullopt).colour);
    EXPECT_TRUE(settings_from(std::string("\xff"), std::nullopt).colour);
}

}  // namespace
}  // namespace vyk::log
