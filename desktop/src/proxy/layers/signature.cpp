#include "proxy/layers/signature.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

#include "runtime/hex.hpp"

namespace vyk::proxy {

namespace {

// OpenSSL 3 looks an algorithm up by name at each implicit use, which costs more than hashing a
// request: the digest is fetched once (a fetched algorithm may be shared by threads), and each
// thread keeps one HMAC context with its digest set, given the key anew for each message.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

EVP_MAC_CTX* hmac_sha256_context() {
    thread_local const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        std::unique_ptr<EVP_MAC_CTX, MacContextFree> made(mac ? EVP_MAC_CTX_new(mac) : nullptr);
        EVP_MAC_free(mac);  // the context holds its own reference
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (made && EVP_MAC_CTX_set_params(made.get(), params) != 1) {
            made.reset();
        }
        return made;
    }();
    return context.get();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256(), nullptr);
    return runtime::lower_hex(digest.data(), length);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t length = 0;
    EVP_MAC_CTX* context = hmac_sha256_context();
    // Never a null key: that would mean "the last message's key again".
    static const unsigned char kEmptyKey[1] = {0};
    const auto* key_bytes =
        key.empty() ? kEmptyKey : reinterpret_cast<const unsigned char*>(key.data());
    const bool made =
        context != nullptr && EVP_MAC_init(context, key_bytes, key.size(), nullptr) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1 &&
        EVP_MAC_final(context, mac.data(), &length, mac.size()) == 1;
    // Empty when the digest cannot be made.
    return made ? runtime::lower_hex(mac.data(), length) : std::string();
}

std::string canonical_request(std::string_view timestamp, std::string_view method,
                              std::string_view path_and_query, std::string_view body_hash) {
    std::string out;
    out.reserve(timestamp.size() + method.size() + path_and_query.size() + body_hash.size() + 3);
    out.append(timestamp).append(1, '\n').append(method).append(1, '\n');
    out.append(path_and_query).append(1, '\n').append(body_hash);
    return out;
}

std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool signatures_equal(std::string_view expected, std::string_view given) {
    if (expected.size() != given.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

}  // namespace vyk::proxy
