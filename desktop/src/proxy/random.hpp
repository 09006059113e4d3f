#pragma once
// Secret and identifier generators, all drawn from OpenSSL's cryptographically secure
// generator. If it cannot deliver, the process ends: a weaker source would hand out guessable
// credentials.

#include <array>
#include <cstdint>
#include <string>

namespace vyk::proxy {

// Eight ASCII decimal digits, zero-padded: a 32-bit draw modulo 100,000,000.
std::string generate_pairing_code();
// A version-4, variant-1 UUID, lower-case, hyphenated 8-4-4-4-12.
std::string generate_uuid_v4();
// `count` random bytes as 2 * count lower-case hexadecimal characters.
std::string random_hex(std::size_t count);

// Draws once on a thread of its own, so the generator's first-use set-up (milliseconds: the
// library's configuration and the first seeding) is done before the window's thread draws its
// first page nonce. Returns at once.
void warm_random_source_in_background();

// The encodings, apart from the draws.
std::string pairing_code_from(std::uint32_t draw);
std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes);

}  // namespace vyk::proxy
