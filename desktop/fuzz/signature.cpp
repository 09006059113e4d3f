// The signature headers and the timestamp: the timestamp reader against std::from_chars with
// the sign rule, the constant-time comparison against ==, and the canonical request and its HMAC.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.hpp"
#include "proxy/layers/signature.hpp"

namespace {

// The timestamp as the standard library reads it: one optional "+", then an unsigned decimal
// number in 64 bits that is the whole rest of the text. std::from_chars takes neither sign nor
// blanks itself, so "++1", "+-1", " 1" and "" stay unread.
std::optional<std::uint64_t> from_chars_timestamp(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A value read is the number its digits write: printed again, it is the text without its sign
// and leading zeros.
bool prints_back(std::string_view text, std::uint64_t value) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    return std::to_string(value) == text;
}

}  // namespace

// Lines: timestamp, method, path with query, signature given; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = vyk::fuzz::split_lines(vyk::fuzz::as_text(data, size), 5);
    lines.resize(5);
    const auto timestamp = lines[0];
    const auto parsed = vyk::proxy::parse_timestamp(timestamp);
    if (parsed != from_chars_timestamp(timestamp) || (parsed && !prints_back(timestamp, *parsed))) {
        __builtin_trap();
    }

    const std::string body_hash = vyk::proxy::sha256_hex(lines[4]);
    const std::string canonical =
        vyk::proxy::canonical_request(timestamp, lines[1], lines[2], body_hash);
    const std::string expected = vyk::proxy::hmac_sha256_hex(lines[4], canonical);
    if (expected.size() != 64 || !vyk::proxy::signatures_equal(expected, expected)) {
        __builtin_trap();
    }
    if (vyk::proxy::signatures_equal(expected, lines[3]) != (expected == lines[3]) ||
        vyk::proxy::signatures_equal(lines[3], lines[1]) != (lines[3] == lines[1])) {
        __builtin_trap();
    }
    return 0;
}
