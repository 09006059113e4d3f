#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture_table.hpp"
#include "framework/asset_server.hpp"
#include "framework/csp_policy.hpp"

namespace vyk::framework {
namespace {

using vyk::fixture::fixture_page_assets;

NonceSource counting_from(std::uint64_t first) {
    return [next = first]() mutable -> Result<std::uint64_t> { return next++; };
}

const CspPolicy kPolicy{
    {"default-src", {"'self'"}},
    {"script-src", {"'self'", "https://cdn.example"}},
    {"img-src", {"'self'", "data:"}},
};

TEST(CspPolicy, EachPlaceholderGetsItsOwnNonceInOrder) {
    auto page = replace_nonce_placeholders(
        "a __NATIVE_SCRIPT_NONCE__ b __NATIVE_SCRIPT_NONCE____NATIVE_SCRIPT_NONCE__",
        counting_from(7));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->text, "a 7 b 89");
    EXPECT_EQ(page->nonces, (std::vector<std::uint64_t>{7, 8, 9}));
    auto none = replace_nonce_placeholders("__NATIVE_SCRIPT_NONCE", counting_from(1));
    EXPECT_EQ(none->text, "__NATIVE_SCRIPT_NONCE");
    EXPECT_TRUE(none->nonces.empty());
}

TEST(CspPolicy, NonceIsDecimalWithoutLeadingZeros) {
    auto page = replace_nonce_placeholders("n=__NATIVE_SCRIPT_NONCE__",
                                           [] { return Result<std::uint64_t>(0); });
    EXPECT_EQ(page->text, "n=0");
    page = replace_nonce_placeholders("n=__NATIVE_SCRIPT_NONCE__",
                                      [] { return Result<std::uint64_t>(18446744073709551615u); });
    EXPECT_EQ(page->text, "n=18446744073709551615");
}

TEST(CspPolicy, RandomSourceFailureIsReported) {
    auto page = replace_nonce_placeholders("__NATIVE_SCRIPT_NONCE__",
                                           [] { return Result<std::uint64_t>(fail("no")); });
    EXPECT_FALSE(page.ok());
}

TEST(CspPolicy, HeaderPutsNoncesThenScriptHashesThenInlineHashes) {
    const std::vector<std::uint64_t> nonces{42, 5};
    const std::vector<std::string_view> scripts{"'sha256-A'", "'sha256-B'"};
    const std::vector<std::string_view> inline_scripts{"'sha256-I'"};
    EXPECT_EQ(
        build_csp_header(kPolicy, nonces, scripts, inline_scripts),
        "default-src 'self'; script-src 'self' https://cdn.example 'nonce-42' 'nonce-5' 'sha256-A' "
        "'sha256-B' 'sha256-I'; img-src 'self' data:");
}

TEST(CspPolicy, SelfIsAddedToScriptSrcOnlyWhenSomethingIsAdded) {
    const CspPolicy without_self{{"script-src", {"https://cdn.example"}}};
    const std::vector<std::uint64_t> nonce{1};
    EXPECT_EQ(build_csp_header(without_self, nonce, {}, {}),
              "script-src 'self' https://cdn.example 'nonce-1'");
    EXPECT_EQ(build_csp_header(without_self, {}, {}, {}), "script-src https://cdn.example");
    const CspPolicy no_script_src{{"default-src", {"'self'"}}};
    EXPECT_EQ(build_csp_header(no_script_src, nonce, {}, {}),
              "default-src 'self'; script-src 'self' 'nonce-1'");
    EXPECT_EQ(build_csp_header(no_script_src, {}, {}, {}), "default-src 'self'");
}

TEST(CspPolicy, RandomNoncesDiffer) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i) {
        seen.insert(random_nonce().value());
    }
    EXPECT_EQ(seen.size(), 64u);
}

std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

TEST(AssetServer, HtmlPageCarriesFreshNoncesMatchingItsHeader) {
    const auto& table = fixture_page_assets();
    auto first = serve_asset(table, kPolicy, "/index.html");
    auto second = serve_asset(table, kPolicy, "/index.html");
    for (const auto* load : {&first, &second}) {
        ASSERT_EQ(load->status, 200u);
        EXPECT_EQ(load->header("Content-Type"), "text/html; charset=utf-8");
        const auto in_body = all(load->body, "nonce=\"([0-9]+)\"");
        const auto in_header =
            all(std::string(load->header("Content-Security-Policy")), "'nonce-([0-9]+)'");
        ASSERT_EQ(in_body.size(), 2u);
        EXPECT_EQ(in_body, in_header);
        EXPECT_EQ(load->body.find("__NATIVE_SCRIPT_NONCE__"), std::string::npos);
    }
    EXPECT_NE(all(first.body, "nonce=\"([0-9]+)\""), all(second.body, "nonce=\"([0-9]+)\""));
}

TEST(AssetServer, HeaderOrderIsNoncesThenScriptListThenPageInlineList) {
    const auto& table = fixture_page_assets();
    auto load = serve_asset(table, kPolicy, "/index.html", counting_from(100));
    std::string expected =
        "default-src 'self'; script-src 'self' https://cdn.example 'nonce-100' 'nonce-101'";
    for (auto hash : table.script_hashes) {
        expected += " " + std::string(hash);
    }
    for (auto hash : inline_hashes_of(table, "/index.html")) {
        expected += " " + std::string(hash);
    }
    expected += "; img-src 'self' data:";
    EXPECT_EQ(load.header("Content-Security-Policy"), expected);
}

TEST(AssetServer, OtherFilesHaveTheirTypeAndNoPolicy) {
    const auto& table = fixture_page_assets();
    auto css = serve_asset(table, kPolicy, "/styles.css");
    EXPECT_EQ(css.status, 200u);
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.header("Content-Security-Policy"), "");
    EXPECT_EQ(css.body, "body { color: red; }\r\n");
    EXPECT_EQ(serve_asset(table, kPolicy, "/js/crlf.js").header("Content-Type"),
              "text/javascript; charset=utf-8");
    EXPECT_EQ(serve_asset(table, kPolicy, "/", counting_from(0)).body,
              serve_asset(table, kPolicy, "/index.html", counting_from(0)).body);
    auto missing = serve_asset(table, kPolicy, "/nope.js");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.header("Content-Security-Policy"), "");
}

}  // namespace
}  // namespace vyk::framework
