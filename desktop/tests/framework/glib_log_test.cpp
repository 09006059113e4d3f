#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <glib.h>

#include "framework/glib_log.hpp"
#include "logging/log.hpp"

namespace vyk::framework {
namespace {

TEST(GlibLog, LevelsAndTargets) {
    EXPECT_EQ(level_of_glib_flags(G_LOG_LEVEL_CRITICAL), log::Level::Error);
    EXPECT_EQ(level_of_glib_flags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL), log::Level::Warn);
    EXPECT_EQ(level_of_glib_flags(G_LOG_LEVEL_MESSAGE), log::Level::Info);
    EXPECT_EQ(level_of_glib_flags(G_LOG_LEVEL_INFO), log::Level::Info);
    EXPECT_EQ(level_of_glib_flags(G_LOG_LEVEL_DEBUG), log::Level::Debug);
    EXPECT_EQ(target_of_glib_domain("Gtk"), "Gtk");
    EXPECT_EQ(target_of_glib_domain(""), "glib");
    EXPECT_EQ(target_of_glib_domain(nullptr), "glib");
}

// The one test of this program that installs the process-wide log.
TEST(GlibLog, RecordsPassTheProgramFilterAndFormat) {
    static std::mutex mutex;
    static std::vector<std::string> lines;
    log::Config config;
    config.filter = log::Filter::parse("info,Noisy=off,Chatty=debug").value();
    config.colour = false;
    config.sink = [](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    ASSERT_TRUE(log::install(std::move(config)).ok());
    route_glib_logging();

    g_log("Gtk", G_LOG_LEVEL_WARNING, "window %s is small", "main");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "debug of Gtk is filtered");
    g_log("Noisy", G_LOG_LEVEL_WARNING, "switched off");
    g_log("Chatty", G_LOG_LEVEL_DEBUG, "debug of Chatty passes");
    g_log_structured("Structured", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %d", 7);

    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("  WARN Gtk: window main is small"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" DEBUG Chatty: debug of Chatty passes"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("  INFO Structured: structured 7"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace vyk::framework
