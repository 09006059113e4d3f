#pragma once
// Bytes as lower-case hexadecimal text, the form of digests, tokens and identifiers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyk::runtime {

// 2 * count characters, the high nibble of each byte first.
std::string lower_hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace vyk::runtime
