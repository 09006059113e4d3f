/*
 * Generates an Ed25519 key pair with a random key id and writes minisign public key and signature
 * texts from it, so tests need no stored keys. The same id goes into the key line and into each
 * signature, which lets a verifier pair them up. A signature text is built in two steps: the data
 * or its digest is signed first, then that signature is signed again together with the trusted
 * comment.
 */
#pragma once
// minisign key pairs and signatures made with libsodium, for tests of update verification.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyk::test {

inline std::string base64(std::string_view bytes) {
    // The computed length counts the terminating NUL, and sodium_bin2base64 wants room for it. For
    // the two bytes of "hi" that is 5, cut to the 4 characters "aGk=" below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct MinisignKeyPair {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    static MinisignKeyPair generate() {
        // A repeated sodium_init returns 1, not an error, so only a negative result aborts and
        // tests may generate several pairs.
        if (sodium_init() < 0) {
            std::abort();
        }
        MinisignKeyPair pair;
        crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
        randombytes_buf(pair.key_id.data(), pair.key_id.size());
        return pair;
    }

    std::string key_line() const {
        // Two tag bytes, 8 id bytes and 32 key bytes make 42, which base64 turns into 56
        // characters without padding.
        std::string blob = "Ed";
        blob.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
        blob.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
        return base64(blob);
    }

    // The text of a minisign public key file.
    std::string public_key_file() const {
        return "untrusted comment: minisign public key\n" + key_line() + "\n";
    }

    std::string sign_raw(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
    }

    // The text of a minisign signature file over `data`; legacy signs the data itself.
    std::string signature_file(std::string_view data, bool legacy = false,
                               std::string_view trusted_comment = "timestamp:1700000000") const {
        std::string message(data);
        if (!legacy) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            // An unkeyed 64-byte BLAKE2b digest takes the place of the data as the signed message.
            crypto_generichash(digest.data(), digest.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
        }
        const std::string signature = sign_raw(message);
        // The tag tells a verifier whether to hash the data first.
        std::string blob = legacy ? "Ed" : "ED";
        blob.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
        blob += signature;
        // Covers the 64 raw signature bytes followed by the comment text without its "trusted
        // comment: " label, so a change to either one breaks it.
        const std::string global = sign_raw(signature + std::string(trusted_comment));
        return "untrusted comment: signature from minisign secret key\n" + base64(blob) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
    }
};

}  // namespace vyk::test
