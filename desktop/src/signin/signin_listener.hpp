#pragma once
// The sign-in loopback listener: a short-lived HTTP listener on 127.0.0.1 at a port the
// system picks, which receives the identity provider's redirect, hands the code (or the
// error) to the waiting command over a one-shot channel and shows the browser a small page.
// Neither the code nor the state is ever logged.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "http/json/record.hpp"
#include "http/server/response.hpp"
#include "http/server/router.hpp"
#include "proxy/oauth_callback_result.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"
#include "runtime/sleeper.hpp"

namespace vyk::proxy {
class ProxyState;
}  // namespace vyk::proxy

namespace vyk::signin {

// How long a listener serves, and how long a wait for its outcome lasts.
inline constexpr std::chrono::seconds kOAuthListenerLifetime{300};
inline constexpr std::chrono::seconds kOAuthWaitLimit{300};

// The query of the redirect; other keys are ignored, any of these given twice is refused.
struct OAuthCallbackParams {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

constexpr auto describe_record(std::type_identity<OAuthCallbackParams>) {
    return http::record<OAuthCallbackParams>(
        "OAuthCallbackParams", http::field("code", &OAuthCallbackParams::code),
        http::field("state", &OAuthCallbackParams::state),
        http::field("error", &OAuthCallbackParams::error),
        http::field("error_description", &OAuthCallbackParams::error_description));
}

// Stops an earlier listener, opens a new one and returns its port. The sleeper times the
// listener's life (tests pass one they control).
runtime::Task<Result<std::uint16_t>> start_oauth_listener(
    std::shared_ptr<proxy::ProxyState> state, std::shared_ptr<runtime::Sleeper> sleeper);

// Waits for the outcome of the current listener (at most oauth_wait_limit on the sleeper).
runtime::Task<Result<proxy::OAuthCallbackSuccess>> wait_for_oauth_callback(
    proxy::ProxyState& state, std::shared_ptr<runtime::Sleeper> sleeper);

// Answers one redirect on "/" and passes its outcome to the waiter, if one is still there.
runtime::Task<http::Response> oauth_callback_handler(proxy::ProxyState& state,
                                                     OAuthCallbackParams params);

// The listener's one route, "/" (GET; HEAD through it).
std::shared_ptr<const http::Router> oauth_router(std::shared_ptr<proxy::ProxyState> state);

}  // namespace vyk::signin
