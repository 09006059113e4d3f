#include "proxy/layers/signature.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vyk::proxy {
namespace {

TEST(Signature, DigestsMatchPublishedVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Each message is signed with its own key, also on a thread that signed with another key
    // before, and an empty key is the empty key, not the last one.
    EXPECT_EQ(hmac_sha256_hex("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    std::string other_thread;
    std::thread([&other_thread] { other_thread = hmac_sha256_hex("", ""); }).join();
    EXPECT_EQ(other_thread, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Signature, CanonicalRequestJoinsFourValuesWithLineFeeds) {
    EXPECT_EQ(canonical_request("+1700000000", "POST", "/api/x?b=2&a=1", "h"),
              "+1700000000\nPOST\n/api/x?b=2&a=1\nh");
}

TEST(Signature, TimestampGrammar) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1700000000", 1700000000},
        {"+1700000000", 1700000000},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e9", std::nullopt},
        {"++1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_timestamp(text), expected) << '"' << text << '"';
    }
}

TEST(Signature, ComparisonIsExactAndCaseSensitive) {
    const std::string sig = hmac_sha256_hex("k", "m");
    std::string upper = sig;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(signatures_equal(sig, sig));
    EXPECT_FALSE(signatures_equal(sig, upper));
    EXPECT_FALSE(signatures_equal(sig, sig.substr(0, 63)));
    EXPECT_FALSE(signatures_equal(sig, sig + "0"));
    std::string last = sig;
    last.back() = last.back() == '0' ? '1' : '0';
    EXPECT_FALSE(signatures_equal(sig, last));
}

}  // namespace
}  // namespace vyk::proxy
