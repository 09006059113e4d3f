#pragma once
// POST /pair/init and GET /pair/poll: how a companion app pairs and collects its credentials.

#include <memory>
#include <string>

#include "http/record.hpp"
#include "http/router.hpp"
#include "proxy/layers/pairing_attempts.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

struct InitPairingRequest {
    std::string app_name;
    std::string instance_id;
};
constexpr auto describe_record(std::type_identity<InitPairingRequest>) {
    return http::record<InitPairingRequest>(
        "InitPairingRequest", http::field("app_name", &InitPairingRequest::app_name),
        http::field("instance_id", &InitPairingRequest::instance_id));
}

struct PairPollQuery {
    std::string instance_id;
};
constexpr auto describe_record(std::type_identity<PairPollQuery>) {
    return http::record<PairPollQuery>("PairPollQuery",
                                       http::field("instance_id", &PairPollQuery::instance_id));
}

runtime::Task<http::Response> init_pairing(std::shared_ptr<ProxyState> state,
                                           PairingAttemptLimiter& attempts, http::Request& request);
runtime::Task<http::Response> poll_pairing(std::shared_ptr<ProxyState> state,
                                           http::Request& request);

}  // namespace vyk::proxy
