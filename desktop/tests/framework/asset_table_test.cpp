/*
 * Checks the table of page files built into the program: that each file expands to its source
 * bytes, is found by exact path, and has the right script hashes and content type. Most tests use
 * a small fixture table whose files are chosen for their line ends and inline scripts; one
 * compares the program's own table with the source tree. The last tests cover the compression and
 * hashing functions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_table.hpp"
#include "framework/asset_table.hpp"
#include "framework/brotli_codec.hpp"
#include "framework/script_hash.hpp"

namespace vyk::framework {
namespace {

using ::testing::ElementsAre;
using vyk::fixture::fixture_file;
using vyk::fixture::fixture_page_assets;
using vyk::fixture::source_file;

std::vector<std::string> paths_of(const AssetTable& table) {
    std::vector<std::string> paths;
    for (const auto& asset : table.assets) {
        paths.emplace_back(asset.path);
    }
    return paths;
}

TEST(AssetTable, HoldsEveryFixtureFileSortedByPathBytes) {
    // The order is by bytes over the whole path, so the file in /js/lib/ falls between lf.js and
    // lone-cr.js and is not grouped after the files of /js/.
    EXPECT_THAT(paths_of(fixture_page_assets()),
                ElementsAre("/index.html", "/js/a.js", "/js/crlf.js", "/js/lf.js", "/js/lib/z.js",
                            "/js/lone-cr.js", "/plain.html", "/styles.css"));
}

TEST(AssetTable, EachFileExpandsToItsSourceBytesWithTheirLineEnds) {
    for (const auto& asset : fixture_page_assets().assets) {
        SCOPED_TRACE(std::string(asset.path));
        auto bytes = read_asset(asset);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, fixture_file(std::string(asset.path)));
        // The stored size is that of the expanded bytes, not of the compressed data.
        EXPECT_EQ(bytes->size(), asset.size);
    }
    // Proves that the fixture really holds CR LF. If its line ends had been converted on the way
    // in, the comparison above would pass without testing them.
    auto crlf = read_asset(*find_asset(fixture_page_assets(), "/js/crlf.js"));
    EXPECT_NE(crlf->find("\r\n"), std::string::npos);
}

TEST(AssetTable, LookupIsByExactPath) {
    const auto& table = fixture_page_assets();
    EXPECT_NE(find_asset(table, "/index.html"), nullptr);
    // Besides near misses in case, slash and spacing, the list has a folder with and without its
    // slash, and one path sorting before the first entry and one after the last.
    for (const char* miss :
         {"index.html", "/INDEX.html", "/index.html ", "/js", "/js/", "", "/zzz", "/a"}) {
        EXPECT_EQ(find_asset(table, miss), nullptr) << miss;
    }
}

TEST(AssetTable, ScriptHashesFollowPathOrderAndIgnoreLineEnds) {
    const auto& table = fixture_page_assets();
    std::vector<std::string> expected;
    for (const char* path :
         {"/js/a.js", "/js/crlf.js", "/js/lf.js", "/js/lib/z.js", "/js/lone-cr.js"}) {
        expected.push_back(script_hash_source(fixture_file(path)));
    }
    ASSERT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
              expected);
    // crlf.js, lf.js and lone-cr.js differ only in their line ends.
    EXPECT_EQ(table.script_hashes[1], table.script_hashes[2]);
    // Index 3 is lib/z.js, so the three variants sit at 1, 2 and 4.
    EXPECT_EQ(table.script_hashes[2], table.script_hashes[4]);
    // A different script must hash differently, or the equalities above would prove nothing.
    EXPECT_NE(table.script_hashes[0], table.script_hashes[1]);
}

TEST(AssetTable, InlineScriptHashesPerHtmlPage) {
    const auto& table = fixture_page_assets();
    // The script with a src attribute is external; both inline ones count, nonce or not.
    EXPECT_THAT(std::vector<std::string_view>(inline_hashes_of(table, "/index.html").begin(),
                                              inline_hashes_of(table, "/index.html").end()),
                ElementsAre(script_hash_source("window.inlineRan = true;"),
                            script_hash_source("window.second = 2;")));
    EXPECT_TRUE(inline_hashes_of(table, "/plain.html").empty());
    EXPECT_TRUE(inline_hashes_of(table, "/js/a.js").empty());
    EXPECT_EQ(table.inline_hashes.size(), 2u);
}

TEST(AssetTable, ProgramPageTableMatchesTheSourceTree) {
    const auto& table = embedded_page_assets();
    const EmbeddedAsset* index = find_asset(table, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(read_asset(*index).value(), source_file("src/index.html"));
    // Every .js file must have exactly one hash, so the expected number is counted from the table
    // and need not be changed when scripts are added.
    std::size_t scripts = 0;
    for (const auto& asset : table.assets) {
        scripts += std::string_view(asset.path).ends_with(".js") ? 1 : 0;
    }
    EXPECT_EQ(table.script_hashes.size(), scripts);
}

TEST(AssetTable, ContentTypesByExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/js/lib/marked.umd.js"), "text/javascript; charset=utf-8");
    // The dot belongs to the folder, not to the file name, so there is no extension and the
    // generic type applies.
    EXPECT_EQ(content_type_for("/js.d/README"), "application/octet-stream");
    EXPECT_TRUE(is_html_path("/index.html"));
    EXPECT_FALSE(is_html_path("/html/app.js"));
}

TEST(Brotli, RoundTripAndRefusalOfBadStreams) {
    const std::string text(100000, 'x');
    auto packed = brotli_compress(text);
    ASSERT_TRUE(packed.ok());
    EXPECT_LT(packed->size(), 1000u);
    std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(packed->data()),
                                         packed->size());
    EXPECT_EQ(brotli_decompress(bytes, text.size()).value(), text);
    // The expected size must match exactly: one byte too few or too many is refused, and so is a
    // stream cut in half.
    EXPECT_FALSE(brotli_decompress(bytes, text.size() - 1).ok());
    EXPECT_FALSE(brotli_decompress(bytes, text.size() + 1).ok());
    EXPECT_FALSE(brotli_decompress(bytes.first(bytes.size() / 2), text.size()).ok());
}

TEST(ScriptHash, KnownDigestsAndLineEndNormalisation) {
    // The result is a complete Content-Security-Policy source, single quotes included: the
    // algorithm, then the digest in base64.
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    struct Case {
        const char* in;
        const char* out;
    };
    // CR LF becomes one LF and a lone CR also becomes one. In "a\r\r\nb" the first CR stands alone
    // and the second pairs with the LF, giving two. LF followed by CR is not a pair, so it gives
    // two as well.
    for (const Case& c :
         {Case{"a\r\nb", "a\nb"}, Case{"a\rb", "a\nb"}, Case{"a\r\r\nb", "a\n\nb"},
          Case{"a\n\rb", "a\n\nb"}, Case{"\r", "\n"}, Case{"a\r\n\r\n", "a\n\n"}, Case{"", ""}}) {
        EXPECT_EQ(normalise_line_ends(c.in), c.out) << c.in;
        EXPECT_EQ(script_hash_source(c.in), script_hash_source(c.out));
    }
}

}  // namespace
}  // namespace vyk::framework
