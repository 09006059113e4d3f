/*
 * Lets a companion app start a pairing and then poll for its outcome. The handlers keep nothing
 * themselves: the pairing lives in ProxyState under the app's instance_id, which has to be the
 * same in both calls. Bad input is answered in plain text, good input with a JSON record.
 */
#include "proxy/handlers/pairing.hpp"

#include "http/json/json_request.hpp"
#include "http/json/query.hpp"
#include "http/json/record_writer.hpp"
#include "logging/log.hpp"

namespace vyk::proxy {
namespace {

constexpr const char* kTarget = "vyk_app::proxy::handlers::pairing";
// Bytes, not characters: an id of 128 bytes is accepted and one of 129 refused.
constexpr std::size_t kMaxInstanceIdBytes = 128;

http::Response rejected(const http::Rejection& rejection) {
    return http::Response::text(rejection.status, rejection.text);
}

}  // namespace

// Input is checked before the limiter is asked, so a malformed request never reaches it. The
// limiter is held by reference and must outlive the task.
runtime::Task<http::Response> init_pairing(std::shared_ptr<ProxyState> state,
                                           PairingAttemptLimiter& attempts,
                                           http::Request& request) {
    auto read = co_await http::read_json_request<InitPairingRequest>(request);
    if (!read) {
        co_return rejected(read.error());
    }
    // Not const, because both strings are moved out of it into create_pairing below.
    InitPairingRequest& body = *read;
    if (body.app_name.empty()) {
        co_return http::Response::text(400, "Missing app_name");
    }
    if (body.instance_id.empty()) {
        co_return http::Response::text(400, "Missing instance_id");
    }
    if (body.instance_id.size() > kMaxInstanceIdBytes) {
        co_return http::Response::text(400, "instance_id too long");
    }

    // The limiter works by client address, so programs behind one address share its verdict.
    const std::string ip = request.client_address().address().to_string();
    const PairingAttemptVerdict verdict = attempts.check_pairing_attempts(ip);
    if (!verdict.admitted) {
        log::warn(kTarget, "Pairing rate limit exceeded for IP: {} (retry after {}s)", ip,
                  verdict.retry_after);
        co_return http::Response::text(
            429, fmt::format("Too many pairing attempts. Try again in {} seconds.",
                             verdict.retry_after));
    }

    const PairingCreated created =
        co_await state->create_pairing(std::move(body.app_name), std::move(body.instance_id));
    // When nothing new was created the app still gets 200 with the code and time returned; only
    // the log line is left out.
    if (created.created) {
        log::info(kTarget, "Pairing initiated from IP: {}", ip);
    }
    co_return http::Response::json(200, http::write_record(InitPairingResponse{
                                            created.pairing_code, created.expires_in_seconds}));
}

runtime::Task<http::Response> poll_pairing(std::shared_ptr<ProxyState> state,
                                           http::Request& request) {
    // The id comes from the query part of the request target; no body is read.
    auto query = http::read_query_of_target<PairPollQuery>(request.target());
    if (!query) {
        co_return rejected(query.error());
    }
    const std::string& instance_id = query->instance_id;
    if (instance_id.empty()) {
        co_return http::Response::text(400, "Missing instance_id");
    }

    // Asked before the status, which can only be reported below as expired or pending, so an
    // approved pairing must be caught here. Taking is a one-time step: a later poll cannot count
    // on getting the credentials again.
    if (auto credentials = co_await state->take_approved_credentials(instance_id)) {
        log::info(kTarget, "Credentials delivered (one-time) for instance");
        co_return http::Response::json(
            200, http::write_record(PollPairingResponse{"approved", credentials->app_id,
                                                        credentials->local_token,
                                                        credentials->signing_secret}));
    }

    const std::optional<PairingStatus> status = co_await state->pairing_status(instance_id);
    if (!status) {
        co_return http::Response::text(404, "No pairing found for this instance");
    }
    PollPairingResponse answer;
    // Any status other than expired is reported as pending. The credential members stay empty and
    // so are not written.
    answer.status = *status == PairingStatus::expired ? "expired" : "pending";
    co_return http::Response::json(200, http::write_record(answer));
}

}  // namespace vyk::proxy
