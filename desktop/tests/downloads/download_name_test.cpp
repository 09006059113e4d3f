/*
 * Checks two pure text functions with tables of input and expected output: one takes a file name
 * from a disposition header or refuses it, and the other builds the numbered name used when a name
 * is taken. No file is touched.
 */
#include "downloads/download_name.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace vyk::downloads {
namespace {

TEST(DownloadName, OnlyTheQuotedPlainNameIsRead) {
    // A result of nullopt means that no usable name was found. In the value with two markers and
    // no separator, the text between them is a.csv followed by a quote, which gives a.csv; with ";
    // " in between, the text ends in a space and is refused. A lone opening quote has no closing
    // one. Three dots are an ordinary name, unlike one or two.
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
    // The number goes before the last dot: archive.tar.gz splits into "archive.tar" and ".gz". A
    // dot at the very start does not begin an extension, so .env is numbered at its end, while
    // "..double" splits at its second dot into "." and ".double".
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

}  // namespace
}  // namespace vyk::downloads
