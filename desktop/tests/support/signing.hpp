#pragma once
// How a companion app signs a request, written apart from the proxy's own code so the tests
// check the contract rather than the implementation against itself.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk::testing {

inline std::string hex_of(const unsigned char* bytes, unsigned length) {
    std::string out;
    char buffer[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
        out += buffer;
    }
    return out;
}

struct AppIdentity {
    std::string app_id;
    std::string local_token;
    std::string signing_secret;
};

// The four headers of a signed request.
inline std::vector<std::pair<std::string, std::string>> sign_request(
    const AppIdentity& app, std::string_view method, std::string_view path_and_query,
    std::string_view body, const std::string& timestamp) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_length = 0;
    EVP_Digest(body.data(), body.size(), digest, &digest_length, EVP_sha256(), nullptr);
    const std::string message = timestamp + "\n" + std::string(method) + "\n" +
                                std::string(path_and_query) + "\n" + hex_of(digest, digest_length);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned mac_length = 0;
    HMAC(EVP_sha256(), app.signing_secret.data(), static_cast<int>(app.signing_secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_length);
    return {{"x-app-id", app.app_id},
            {"x-local-token", app.local_token},
            {"x-request-timestamp", timestamp},
            {"x-request-signature", hex_of(mac, mac_length)}};
}

}  // namespace vyk::testing
