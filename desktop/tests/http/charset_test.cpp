#include "http/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyk::http {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(CharsetConverter, Table) {
    struct Case {
        std::string bytes;
        std::string charset;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        {"caf\xE9", "iso-8859-15", "caf\xC3\xA9"},
        {"\xA4", "ISO-8859-15", "\xE2\x82\xAC"},
        {"\x80", "windows-1252", "\xE2\x82\xAC"},
        {"\x80", "CP1252", "\xE2\x82\xAC"},
        {"a\xE9z", "US-ASCII", "a" + kReplacement + "z"},  // one replacement per unreadable byte
        {"\x93\xFA\x82", "SHIFT_JIS", "\xE6\x97\xA5" + kReplacement},  // cut off at the end
        // A lone surrogate is replaced as a whole code unit; what follows stays aligned.
        {std::string("\x00\xDC"
                     "a\x00",
                     4),
         "UTF-16LE", kReplacement + "a"},
        {std::string("\xDC\x00\x00"
                     "a",
                     4),
         "utf-16be", kReplacement + "a"},
        {std::string("a\x00\x00\x00\x00\xD8\x00\x00"
                     "b\x00\x00\x00",
                     12),
         "UTF-32LE", "a" + kReplacement + "b"},
        {"", "KOI8-R", ""},
        {std::string(10'000, '\xE9'), "latin1",
         [] {
             std::string many;
             for (int i = 0; i < 10'000; ++i) {
                 many += "\xC3\xA9";
             }
             return many;
         }()},
        // Names the system does not know, and names with the converter's own syntax.
        {"x", "koi8-unknown", std::nullopt},
        {"x", "", std::nullopt},
        {"x", "latin1//TRANSLIT", std::nullopt},
        {"x", "utf-8//IGNORE", std::nullopt},
        {"x", "latin1,utf-8", std::nullopt},
        {"x", "latin 1", std::nullopt},
        {"x", std::string(100, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_to_utf8(c.bytes, c.charset), c.text) << c.charset;
    }
}

}  // namespace
}  // namespace vyk::http
