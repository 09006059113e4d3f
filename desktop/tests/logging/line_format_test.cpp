#include "logging/line_format.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "logging/log.hpp"

namespace vyk::log {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

runtime::WallTime at(std::int64_t unix_seconds, std::int64_t micros = 0) {
    return runtime::WallTime{} + seconds(unix_seconds) + microseconds(micros);
}

TEST(LineFormat, InfoLineWithoutColour) {
    EXPECT_EQ(format_line(at(1741944413, 589793), Level::Info, "vyk_app::proxy::server",
                          "Local proxy server starting on http://127.0.0.1:8443", {}, false),
              "2025-03-14T09:26:53.589793Z  INFO vyk_app::proxy::server: "
              "Local proxy server starting on http://127.0.0.1:8443\n");
}

TEST(LineFormat, LevelsAreRightAlignedInFiveCharacters) {
    const std::pair<Level, const char*> cases[] = {{Level::Trace, "TRACE"},
                                                   {Level::Debug, "DEBUG"},
                                                   {Level::Info, " INFO"},
                                                   {Level::Warn, " WARN"},
                                                   {Level::Error, "ERROR"}};
    for (const auto& [level, text] : cases) {
        EXPECT_EQ(format_line(at(0), level, "t", "m", {}, false),
                  std::string("1970-01-01T00:00:00.000000Z ") + text + " t: m\n");
    }
}

TEST(LineFormat, FieldsFollowTheMessage) {
    EXPECT_EQ(format_line(at(0), Level::Warn, "t", "m", {{"app", "x"}, {"n", "2"}}, false),
              "1970-01-01T00:00:00.000000Z  WARN t: m app=x n=2\n");
}

TEST(LineFormat, ColourDimsStampAndTargetAndColoursTheLevel) {
    EXPECT_EQ(format_line(at(0), Level::Error, "vyk_app", "boom", {}, true),
              "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[31mERROR\x1b[0m "
              "\x1b[2mvyk_app:\x1b[0m boom\n");
    const std::pair<Level, const char*> colours[] = {{Level::Trace, "\x1b[35m"},
                                                     {Level::Debug, "\x1b[34m"},
                                                     {Level::Info, "\x1b[32m"},
                                                     {Level::Warn, "\x1b[33m"}};
    for (const auto& [level, code] : colours) {
        EXPECT_NE(format_line(at(0), level, "t", "m", {}, true).find(code), std::string::npos);
    }
}

TEST(LineFormat, TimeStampYearRulesAndUnknownTime) {
    constexpr std::int64_t M = 1'000'000;
    EXPECT_EQ(format_timestamp_micros(253402300799 * M + 999999), "9999-12-31T23:59:59.999999Z");
    EXPECT_EQ(format_timestamp_micros(253402300800 * M), "+10000-01-01T00:00:00.000000Z");
    EXPECT_EQ(format_timestamp_micros(-62167219200 * M), "0000-01-01T00:00:00.000000Z");
    EXPECT_EQ(format_timestamp_micros(-62198755200 * M), "-0001-01-01T00:00:00.000000Z");
    EXPECT_EQ(format_timestamp(at(-1, 500000)), "1969-12-31T23:59:59.500000Z");
    EXPECT_EQ(format_line(std::nullopt, Level::Info, "t", "m", {}, false),
              "<unknown time>  INFO t: m\n");
}

TEST(LineFormat, ControlCharactersAreWrittenAsEscapes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain text, caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\dir",
         "plain text, caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\dir"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"a\tb", "a\\tb"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {std::string_view("nul\0", 4), "nul\\u{0}"},
        {"\x07\x08\x0b\x0c\x1f", "\\u{7}\\u{8}\\u{b}\\u{c}\\u{1f}"},
        {"del\x7f", "del\\u{7f}"},
        {"\xc2\x9b"
         "31m",
         "\\u{9b}31m"},                   // the one-character CSI
        {"\xc2\x85next", "\\u{85}next"},  // next line
        {"\xc2\xa0", "\xc2\xa0"},         // no-break space is text
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u{2028}b\\u{2029}"},
        {"\x9b"
         "31m",
         "\\x9b31m"},  // a lone byte a terminal may read as CSI
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xe2\x80", "\\xe2\\x80"},
        {"\xc0\x8a", "\\xc0\\x8a"},  // an overlong line feed
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(escape_controls(text), escaped) << text;
    }
}

// A value sent from outside (an error description, an app name) must not start a line of its own
// that reads like the program's, nor reach the terminal as a control sequence.
TEST(LineFormat, AForgedValueStaysOnItsOwnLine) {
    const std::string forged =
        "denied\n2025-03-14T09:26:54.000000Z  INFO vyk_app::proxy::commands: Revoked app x\x1b[2J";
    const std::string message =
        fmt::format("OAuth callback error: {} - {}", "access_denied", forged);
    for (const bool colour : {false, true}) {
        const std::string line = format_line(at(0), Level::Error, "vyk_app::proxy::oauth_callback",
                                             message, {{"app", forged}}, colour);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(line.find("\x1b[2J"), std::string::npos) << line;
        EXPECT_NE(line.find("denied\\n2025-03-14T09:26:54.000000Z  INFO"), std::string::npos)
            << line;
    }
    EXPECT_EQ(format_line(at(0), Level::Warn, "gdk\nx", "m\r", {}, false),
              "1970-01-01T00:00:00.000000Z  WARN gdk\\nx: m\\r\n");
}

// The process-wide log can be installed once; lines from many threads arrive whole.
TEST(InstalledLog, InstallsOnceFiltersAndWritesWholeLines) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto clock = std::make_shared<runtime::ManualClock>();
    clock->set_wall(at(1741944413, 589793));
    Config config;
    config.filter = *Filter::parse("vyk_app::proxy=debug,warn");
    config.colour = false;
    config.clock = clock;
    config.sink = [lines](std::string_view line) { lines->emplace_back(line); };
    ASSERT_TRUE(install(std::move(config)).ok());

    auto second = install(Config{});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().rfind("Unable to install global subscriber", 0), 0u);

    info("vyk_app", "hidden {}", 1);
    debug("vyk_app::proxy::server", "shown {}", 2);
    EXPECT_EQ(most_verbose(), Level::Debug);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                warn("vyk_app", "thread {} line {}", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();

    ASSERT_EQ(lines->size(), 1u + 8 * 200);
    EXPECT_EQ(lines->front(),
              "2025-03-14T09:26:53.589793Z DEBUG vyk_app::proxy::server: shown 2\n");
    for (const auto& line : *lines) {
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

}  // namespace
}  // namespace vyk::log
