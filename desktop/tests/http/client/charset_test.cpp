/*
 * Checks two ways to UTF-8 with tables of byte strings: the converter, which takes a charset name
 * and yields nothing for a name it refuses, and body decoding, which takes a Content-Type value
 * and still yields text when the charset is unsupported. Rows are independent and compared with
 * non-fatal checks, so one failing row is reported by its charset or header and the rest still
 * run.
 */
#include "http/client/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/utf16_bytes.hpp"

namespace vyk::http {
namespace {

using vyk::testing::utf16be;
using vyk::testing::utf16le;

// U+FFFD in UTF-8, three bytes long, expected where input cannot be decoded.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(CharsetConverter, Table) {
    // An absent text means the name is refused, which differs from an empty result: the empty
    // KOI8-R input must convert to "".
    struct Case {
        std::string bytes;
        std::string charset;
        std::optional<std::string> text;
    };
    // Rows with zero bytes give their length, since a plain literal would end at the first zero.
    // Their literals are split because a hex escape takes in every hex digit after it: "\xDCa"
    // would be one escape.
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
             // Each input byte becomes two, so 10,000 bytes must give 20,000. Output space sized
             // to the input would run out.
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

// No header, no charset, an empty one and an unsupported one each read the body as UTF-8. Plain
// utf-16 without a mark is read as little-endian.
TEST(BodyText, IsDecodedByItsCharsetAndByteOrderMark) {
    struct Case {
        std::string bytes;
        std::optional<std::string_view> content_type;
        std::string text;
    };
    // In the broken rows, "a" plus a lone "b" is 61 00 62: the odd last byte has no partner and
    // gives one replacement, as does the unpaired D800 at the end.
    const Case cases[] = {
        {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"\x80 caf\xE9", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC caf\xC3\xA9"},
        {"caf\xE9", "text/plain", "caf\xEF\xBF\xBD"},                        // not UTF-8: replaced
        {"caf\xC3\xA9", "text/plain; charset=koi8-unknown", "caf\xC3\xA9"},  // unsupported
        // Whatever charset the system has a converter for.
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=KOI8-R",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"\x93\xFA\x96\x7B", "text/plain; charset=\"Shift_JIS\"", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"\xC7\xD1", "text/html; charset=euc-kr", "\xED\x95\x9C"},
        {"\x1B$B$^\x1B(B!", "text/plain; charset=ISO-2022-JP", "\xE3\x81\xBE!"},
        {"caf\xC3\xA9", "text/plain; charset=latin1//TRANSLIT", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "text/plain; charset=", "caf\xC3\xA9"},
        {utf16le(u"caf\u00e9"), "application/json; charset=utf-16", "caf\xC3\xA9"},
        {utf16le(u"caf\u00e9"), "application/json; charset=UTF-16LE", "caf\xC3\xA9"},
        {utf16be(u"caf\u00e9"), "application/json; charset=utf-16be", "caf\xC3\xA9"},
        // A byte-order mark wins over the header and is dropped.
        {"\xFF\xFE" + utf16le(u"ok"), "text/plain; charset=utf-8", "ok"},
        {"\xFE\xFF" + utf16be(u"ok"), std::nullopt, "ok"},
        {"\xEF\xBB\xBFok", "text/plain; charset=utf-16", "ok"},
        // Surrogate pairs, and the broken forms of UTF-16.
        {utf16le(u"\U0001F600"), "text/plain; charset=utf-16le", "\xF0\x9F\x98\x80"},
        {utf16le(u"a") + std::string("\x00\xD8", 2), "text/plain; charset=utf-16le",
         "a\xEF\xBF\xBD"},
        {utf16le(u"a") + "b", "text/plain; charset=utf-16le", "a\xEF\xBF\xBD"},
        {"", "text/plain; charset=utf-16", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text)
            << c.content_type.value_or("<none>");
    }
}

}  // namespace
}  // namespace vyk::http
