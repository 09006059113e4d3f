/*
 * Declares the records and handlers of the pairing routes. An app sends InitPairingRequest,
 * receives a code with its lifetime, and then repeats PairPollQuery with the same instance_id
 * until PollPairingResponse brings a final status. Each record has a describe_record overload that
 * fixes its JSON keys.
 */
#pragma once
// POST /pair/init and GET /pair/poll: how a companion app pairs and collects its credentials.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "http/json/record.hpp"
#include "http/server/router.hpp"
#include "proxy/layers/pairing_attempts.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

// Having both keys is not enough: init_pairing also refuses empty strings and an overlong
// instance_id.
struct InitPairingRequest {
    std::string app_name;
    std::string instance_id;
};
constexpr auto describe_record(std::type_identity<InitPairingRequest>) {
    return http::record<InitPairingRequest>(
        "InitPairingRequest", http::field("app_name", &InitPairingRequest::app_name),
        http::field("instance_id", &InitPairingRequest::instance_id));
}

// Filled from the query string, not from a JSON body, though it is described in the same way.
struct PairPollQuery {
    std::string instance_id;
};
constexpr auto describe_record(std::type_identity<PairPollQuery>) {
    return http::record<PairPollQuery>("PairPollQuery",
                                       http::field("instance_id", &PairPollQuery::instance_id));
}

struct InitPairingResponse {
    std::string pairing_code;
    std::uint64_t expires_in_seconds = 0;
};
constexpr auto describe_record(std::type_identity<InitPairingResponse>) {
    return http::record<InitPairingResponse>(
        "InitPairingResponse", http::field("pairing_code", &InitPairingResponse::pairing_code),
        http::field("expires_in_seconds", &InitPairingResponse::expires_in_seconds));
}

// "pending" or "expired" alone; "approved" with the credentials, handed out this once.
struct PollPairingResponse {
    std::string status;
    // The handler fills these by position and all three have the same type, so reordering them
    // would still compile but send values under the wrong keys.
    std::optional<std::string> app_id;
    std::optional<std::string> local_token;
    std::optional<std::string> signing_secret;
};
// The credential keys are missing altogether, not null, when there is nothing to deliver.
constexpr auto describe_record(std::type_identity<PollPairingResponse>) {
    return http::record<PollPairingResponse>(
        "PollPairingResponse", http::field("status", &PollPairingResponse::status),
        http::field("app_id", &PollPairingResponse::app_id, http::Absent::left_out),
        http::field("local_token", &PollPairingResponse::local_token, http::Absent::left_out),
        http::field("signing_secret", &PollPairingResponse::signing_secret,
                    http::Absent::left_out));
}

// One limiter has to be shared between calls, or attempts could not add up.
runtime::Task<http::Response> init_pairing(std::shared_ptr<ProxyState> state,
                                           PairingAttemptLimiter& attempts, http::Request& request);
runtime::Task<http::Response> poll_pairing(std::shared_ptr<ProxyState> state,
                                           http::Request& request);

}  // namespace vyk::proxy
