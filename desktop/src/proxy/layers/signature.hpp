#pragma once
// The pieces of the signed-request scheme that paired apps follow.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::proxy {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal HMAC-SHA256 of the message under the key bytes.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// The four values joined by line feeds: timestamp text, method, path with query, body hash.
std::string canonical_request(std::string_view timestamp, std::string_view method,
                              std::string_view path_and_query, std::string_view body_hash);

// An optional "+" and one or more ASCII digits that fit in 64 bits; anything else is none.
std::optional<std::uint64_t> parse_timestamp(std::string_view text);

// Equality whose time depends only on the lengths, not on where the texts differ.
bool signatures_equal(std::string_view expected, std::string_view given);

}  // namespace vyk::proxy
