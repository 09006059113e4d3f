#include "proxy/layers/signed_request.hpp"

#include <array>

#include "http/message/visible_ascii.hpp"
#include "logging/log.hpp"
#include "proxy/layers/signature.hpp"

namespace vyk::proxy {
namespace {

constexpr const char* kTarget = "vyk_app::proxy::middleware::auth";
constexpr std::array<std::string_view, 3> AUTH_EXEMPT_PATHS = {"/health", "/pair/init",
                                                               "/pair/poll"};
constexpr std::uint64_t kMaxAge = 300;
constexpr std::uint64_t kMaxAhead = 60;

// Path with query as the app signed it: the raw path ("/" when empty) and the raw query.
std::string path_and_query(const http::Request& request) {
    std::string out(request.path());
    if (auto query = request.query()) {
        out += '?';
        out += *query;
    }
    return out;
}

// A header value with anything but visible ASCII and tabs counts as missing.
std::optional<std::string> auth_header(const http::Request& request, std::string_view name) {
    auto value = request.header(name);
    if (!value || !http::is_visible_ascii(*value)) {
        return std::nullopt;
    }
    return std::string(*value);
}

http::Response refuse(unsigned status, std::string text) {
    return http::Response::text(status, std::move(text));
}

runtime::Task<http::Response> verify_signed_request(std::shared_ptr<ProxyState> state,
                                                    http::Request& request, const http::Next& next,
                                                    std::string signed_path) {
    // The bytes stay in the request, where the handler finds them.
    const http::BodyResult body = co_await request.read_body(state->max_body_size);
    if (!body) {
        co_return refuse(413, "Request body too large");
    }
    const std::string body_hash = sha256_hex(*body);

    const auto app_id = auth_header(request, "x-app-id");
    const auto local_token = auth_header(request, "x-local-token");
    const auto timestamp_text = auth_header(request, "x-request-timestamp");
    const auto signature = auth_header(request, "x-request-signature");
    if (!app_id || !local_token || !timestamp_text || !signature) {
        log::warn(kTarget, "Missing auth headers for path: {}", signed_path);
        co_return refuse(401,
                         "Missing required auth headers (X-App-ID, X-Local-Token, "
                         "X-Request-Timestamp, X-Request-Signature)");
    }

    const auto timestamp = parse_timestamp(*timestamp_text);
    if (!timestamp) {
        co_return refuse(400, "Invalid timestamp format");
    }
    const std::uint64_t now = state->now_unix_secs();
    const std::uint64_t age = *timestamp > now ? 0 : now - *timestamp;
    if (age > kMaxAge) {
        log::warn(kTarget, "Request timestamp too old: {} (now: {})", *timestamp, now);
        co_return refuse(401, "Request timestamp expired");
    }
    if (*timestamp > now && *timestamp - now > kMaxAhead) {
        co_return refuse(401, "Request timestamp in future");
    }

    // The app's record is read once: its expiry now, its secret for the signature below.
    const std::uint64_t checked_at = state->now_unix_secs();
    const auto record = co_await state->signing_record(*app_id);
    if (!record || record->expired_at(checked_at)) {
        log::warn(kTarget, "Credentials expired for app_id: {}", *app_id);
        co_await state->purge_expired_apps();
        co_return refuse(401, "Credentials expired. Please re-pair.");
    }
    if (!co_await state->validate_local_token(*local_token, *app_id)) {
        log::warn(kTarget, "Invalid credentials for app_id: {}", *app_id);
        co_return refuse(401, "Invalid credentials");
    }
    const std::string* secret = &record->signing_secret;

    const std::string expected = hmac_sha256_hex(
        *secret, canonical_request(*timestamp_text, request.method(), signed_path, body_hash));
    // An empty text means the digest could not be made: it matches no signature.
    if (expected.empty() || !signatures_equal(expected, *signature)) {
        log::warn(kTarget, "Invalid signature for app_id: {}", *app_id);
        co_return refuse(401, "Invalid request signature");
    }

    if (!co_await state->check_rate_limit(*app_id)) {
        log::warn(kTarget, "Rate limit exceeded for app_id: {}", *app_id);
        co_return refuse(429, "Rate limit exceeded");
    }
    co_await state->record_activity(*app_id);

    co_return co_await next(request);
}

// An exempt path passes straight on, without a coroutine of this layer's own.
runtime::Task<http::Response> check_signed_request(const std::shared_ptr<ProxyState>& state,
                                                   http::Request& request, const http::Next& next) {
    std::string signed_path = path_and_query(request);
    for (const auto exempt : AUTH_EXEMPT_PATHS) {
        if (signed_path.starts_with(exempt)) {
            return next(request);
        }
    }
    return verify_signed_request(state, request, next, std::move(signed_path));
}

}  // namespace

http::Layer signed_request_layer(std::shared_ptr<ProxyState> state) {
    return [state = std::move(state)](http::Request& request, const http::Next& next) {
        return check_signed_request(state, request, next);
    };
}

}  // namespace vyk::proxy
