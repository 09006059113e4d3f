#pragma once
// minisign signatures: the public key and signature formats, verified with libsodium.
//
// A public key is "Ed", an 8-byte key id and the 32-byte Ed25519 key, Base64-encoded under an
// "untrusted comment:" line. A signature holds "ED" (the signed message is the BLAKE2b-512 of
// the file) or "Ed" (legacy: the file itself), the key id and the 64-byte signature, then a
// "trusted comment:" line and a global signature over the signature bytes and that comment.
// Both texts are accepted as the file's text, its one Base64 line, or the file's text
// Base64-encoded as a whole (how update feeds usually carry them).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::plugins::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    // "ED": the signature is over the BLAKE2b-512 of the data; "Ed": over the data itself.
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when the key ids match, the signature verifies over the data and the global
// signature verifies over the signature and the trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data);

// Parses both texts and verifies.
Result<void> verify_minisign(std::string_view public_key_text, std::string_view signature_text,
                             std::string_view data);

}  // namespace vyk::plugins::updater
