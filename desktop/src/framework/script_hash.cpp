/*
 * Turns script text into a quoted SHA-256 source expression, hashing a copy with uniform line
 * ends.
 */
#include "framework/script_hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace vyk::framework {

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the LF of a pair, so "a\r\r\nb" gives two LFs, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string script_hash_source(std::string_view text) {
    const std::string normalised = normalise_line_ends(text);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size(), digest);
    // The 32 digest bytes need 4 * 11 = 44 characters, plus one for the null that EVP_EncodeBlock
    // appends but leaves out of its returned length.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) +
           "'";
}

}  // namespace vyk::framework
