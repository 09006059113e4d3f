/*
 * Trades a sign-in code for tokens with one form POST and turns the answer into a TokenResponse or
 * an error text. exchange_oauth_code sends the request, reads the body up to a limit and lets the
 * status choose the reader: token_error_text outside 200-299, read_token_response within. Both
 * look up strings through text_member, which treats a member of another type like a missing one.
 */
#include "signin/code_exchange.hpp"

#include <utility>

#include <fmt/format.h>

#include "http/client/charset.hpp"
#include "http/client/client.hpp"

namespace vyk::signin {

namespace {

// The view points into `value`, so the parsed JSON has to outlive it; the callers copy the text
// while their `parsed` still exists.
std::optional<std::string_view> text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
        return std::nullopt;
    }
    return std::string_view(it->get_ref<const std::string&>());
}

// The JSON reader's description without its exception tag ("[json.exception.parse_error.101]").
std::string parse_error_text(const std::string& what) {
    std::string_view text = what;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    return std::string(text);
}

}  // namespace

std::string token_error_text(std::string_view body_text) {
    // With exceptions off, a body that is not JSON comes back as a discarded value, and the raw
    // text is quoted instead.
    nlohmann::json parsed = nlohmann::json::parse(body_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return fmt::format("Token exchange failed: {}", body_text);
    }
    // The description is tried first; `error` serves when it is absent or not a string.
    if (auto description = text_member(parsed, "error_description")) {
        return std::string(*description);
    }
    if (auto error = text_member(parsed, "error")) {
        return std::string(*error);
    }
    return "Token exchange failed";
}

Result<TokenResponse> read_token_response(std::string_view body) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Failed to parse token response: {}", parse_error_text(e.what())));
    }
    TokenResponse response;
    auto access_token = text_member(parsed, "access_token");
    if (!access_token) {
        return fail("Missing access_token");
    }
    response.access_token = *access_token;
    auto id_token = text_member(parsed, "id_token");
    if (!id_token) {
        return fail("Missing id_token");
    }
    response.id_token = *id_token;
    if (auto refresh_token = text_member(parsed, "refresh_token")) {
        response.refresh_token = std::string(*refresh_token);
    }
    // Unlike the two tokens above, a missing or non-string type does not fail the answer.
    response.token_type = std::string(text_member(parsed, "token_type").value_or("Bearer"));
    auto expires_in = parsed.find("expires_in");
    // The reader keeps non-negative integers as unsigned; negatives, fractions, exponents and
    // integers past 64 bits are other kinds.
    if (expires_in != parsed.end() && expires_in->is_number_unsigned()) {
        // 3600 is taken over; -1, 3600.0 and the string "3600" leave expires_in empty.
        response.expires_in = expires_in->get<std::uint64_t>();
    }
    return response;
}

runtime::Task<Result<TokenResponse>> exchange_oauth_code(TokenExchangeRequest request,
                                                         std::chrono::milliseconds time_limit) {
    // A client of its own for this one call: no User-Agent, no cookies, dropped at the end.
    http::ClientSettings settings;
    settings.total_timeout = time_limit;
    auto client = http::Client::create(std::move(settings));
    if (!client) {
        co_return fail(fmt::format("Token exchange request failed: {}", client.error()));
    }
    http::ClientRequest post;
    post.method = "POST";
    post.url = std::move(request.token_endpoint);
    post.body = http::Form{{
        {"client_id", std::move(request.client_id)},
        {"grant_type", "authorization_code"},
        {"code", std::move(request.code)},
        {"redirect_uri", std::move(request.redirect_uri)},
        {"code_verifier", std::move(request.code_verifier)},
    }};
    auto response = co_await (*client)->send(std::move(post));
    if (!response) {
        co_return fail(fmt::format("Token exchange request failed: {}", response.error().message));
    }
    // Read before the status is looked at, since a rejection carries its reason in the body. A
    // failed read is judged afterwards: outside 200-299 the answer is still reported as a
    // rejection, within that range the read error itself is reported.
    auto body = co_await response->body.read_all(kTokenResponseLimit);
    if (response->status < 200 || response->status > 299) {
        std::string text =
            body ? http::decode_body_text(*body, response->headers.get("content-type"))
                 : std::string();
        co_return fail(token_error_text(text));
    }
    if (!body) {
        co_return fail(fmt::format("Failed to parse token response: {}", body.error().message));
    }
    co_return read_token_response(*body);
}

}  // namespace vyk::signin
