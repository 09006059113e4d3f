#pragma once
// The outcome of one sign-in redirect, carried from the loopback listener's handler to the
// command that waits for it.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "http/json/record.hpp"

namespace vyk::proxy {

struct OAuthCallbackSuccess {
    std::string code;
    // Empty when the redirect carried no state.
    std::string state;
};

// Also the answer of the command that waited for it.
constexpr auto describe_record(std::type_identity<OAuthCallbackSuccess>) {
    return http::record<OAuthCallbackSuccess>("OAuthCallbackSuccess",
                                              http::field("code", &OAuthCallbackSuccess::code),
                                              http::field("state", &OAuthCallbackSuccess::state));
}

struct OAuthCallbackFailure {
    std::string error;
};

struct OAuthCallbackResult {
    std::variant<OAuthCallbackSuccess, OAuthCallbackFailure> outcome;

    static OAuthCallbackResult success(std::string code, std::string state) {
        return {OAuthCallbackSuccess{std::move(code), std::move(state)}};
    }
    static OAuthCallbackResult failure(std::string error) {
        return {OAuthCallbackFailure{std::move(error)}};
    }

    bool ok() const { return std::holds_alternative<OAuthCallbackSuccess>(outcome); }
    // Only when ok().
    const OAuthCallbackSuccess& value() const { return std::get<OAuthCallbackSuccess>(outcome); }
    // Only when !ok().
    const std::string& error() const { return std::get<OAuthCallbackFailure>(outcome).error; }
};

}  // namespace vyk::proxy
