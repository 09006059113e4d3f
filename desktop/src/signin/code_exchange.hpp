#pragma once
// Redeeming the sign-in's authorization code at the identity provider's token endpoint
// (authorization-code grant with the PKCE verifier). Sent from the native side so the request
// carries no browser Origin, which the provider refuses for this kind of client. Nothing of
// it is logged: the code, the verifier and the tokens are secrets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "http/json/record.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::signin {

struct TokenExchangeRequest {
    std::string token_endpoint;
    std::string client_id;
    std::string code;
    std::string redirect_uri;
    std::string code_verifier;
};

constexpr auto describe_record(std::type_identity<TokenExchangeRequest>) {
    return http::record<TokenExchangeRequest>(
        "TokenExchangeRequest",
        http::field("token_endpoint", &TokenExchangeRequest::token_endpoint),
        http::field("client_id", &TokenExchangeRequest::client_id),
        http::field("code", &TokenExchangeRequest::code),
        http::field("redirect_uri", &TokenExchangeRequest::redirect_uri),
        http::field("code_verifier", &TokenExchangeRequest::code_verifier));
}

struct TokenResponse {
    std::string access_token;
    std::string id_token;
    std::optional<std::string> refresh_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;
};

// Read leniently by read_token_response; written by the description (an absent
// refresh_token or expires_in as null).
constexpr auto describe_record(std::type_identity<TokenResponse>) {
    return http::record<TokenResponse>("TokenResponse",
                                       http::field("access_token", &TokenResponse::access_token),
                                       http::field("id_token", &TokenResponse::id_token),
                                       http::field("refresh_token", &TokenResponse::refresh_token),
                                       http::field("token_type", &TokenResponse::token_type),
                                       http::field("expires_in", &TokenResponse::expires_in));
}

// A token endpoint that accepts the connection and never answers ends the call after this.
inline constexpr std::chrono::milliseconds kTokenExchangeTimeLimit{std::chrono::seconds(60)};
// Token answers are a few kilobytes; a larger body is not held in memory.
inline constexpr std::size_t kTokenResponseLimit = 16 * 1024 * 1024;

// The rejection text for an answer outside 200-299, from its body as text.
std::string token_error_text(std::string_view body_text);

// The TokenResponse of a 2xx answer's body.
Result<TokenResponse> read_token_response(std::string_view body);

runtime::Task<Result<TokenResponse>> exchange_oauth_code(TokenExchangeRequest request,
                                                         std::chrono::milliseconds time_limit);

}  // namespace vyk::signin
