#pragma once
// The one shared state of the local proxy: pending pairings, connected apps and their indexes,
// rate-limit windows, the server credentials handed over by the page, the chat key and the
// sign-in listener's slots. Everything lives in memory for the life of the process.
//
// Each of the locked fields has its own asynchronous read-write lock. An operation that holds
// several at once takes them in declaration order (only the purge of expired apps and the
// readers of korva_access_token + korva_base_url do); everything else releases one lock before
// taking the next, and no lock is held across a wait on anything but another lock of this state.
// The locks are taken only by the operations below, so that order is kept in this class's own
// files: state.cpp (apps, tokens, rate limits), state_pairing.cpp (pending pairings and their
// pickup), state_credentials.cpp (server credentials, chat key) and state_signin.cpp (the
// sign-in listener's slots).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/json/record.hpp"
#include "proxy/oauth_callback_result.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::proxy {

struct PendingPairing {
    std::string pairing_code;  // 8 ASCII digits, zero-padded
    std::string app_name;
    std::string instance_id;
    runtime::MonoTime created_at;
};

struct ConnectedApp {
    std::string app_id;  // version-4 UUID, lower-case, hyphenated
    std::string app_name;
    std::string instance_id;
    std::string local_token;     // 64 lower-case hex characters
    std::string signing_secret;  // 64 lower-case hex characters; the request-signing key
    runtime::MonoTime connected_at;
    runtime::MonoTime last_activity;
    std::uint64_t request_count = 0;
    std::uint64_t expires_at = 0;  // Unix seconds; expired once now is later than this
};

struct RateLimitBucket {
    runtime::MonoTime window_start;
    std::uint32_t count = 0;
};

// Handed to an app once, through the pairing poll.
struct AppCredentials {
    std::string app_id;
    std::string local_token;
    std::string signing_secret;
};

// What the signed-request check needs of one app, read under one lock.
struct SigningRecord {
    std::uint64_t expires_at = 0;
    std::string signing_secret;
    // Expired once the wall clock is past expires_at.
    bool expired_at(std::uint64_t now) const { return now > expires_at; }
};

struct PendingPairingInfo {
    std::string instance_id;
    std::string app_name;
    std::string pairing_code;
    std::uint64_t seconds_remaining = 0;
};

struct ConnectedAppInfo {
    std::string app_id;
    std::string app_name;
    std::uint64_t connected_seconds_ago = 0;
    std::uint64_t last_activity_seconds_ago = 0;
    std::uint64_t request_count = 0;
    std::uint64_t expires_in_seconds = 0;
};

constexpr auto describe_record(std::type_identity<PendingPairingInfo>) {
    return http::record<PendingPairingInfo>(
        "PendingPairingInfo", http::field("instance_id", &PendingPairingInfo::instance_id),
        http::field("app_name", &PendingPairingInfo::app_name),
        http::field("pairing_code", &PendingPairingInfo::pairing_code),
        http::field("seconds_remaining", &PendingPairingInfo::seconds_remaining));
}

constexpr auto describe_record(std::type_identity<ConnectedAppInfo>) {
    return http::record<ConnectedAppInfo>(
        "ConnectedAppInfo", http::field("app_id", &ConnectedAppInfo::app_id),
        http::field("app_name", &ConnectedAppInfo::app_name),
        http::field("connected_seconds_ago", &ConnectedAppInfo::connected_seconds_ago),
        http::field("last_activity_seconds_ago", &ConnectedAppInfo::last_activity_seconds_ago),
        http::field("request_count", &ConnectedAppInfo::request_count),
        http::field("expires_in_seconds", &ConnectedAppInfo::expires_in_seconds));
}

// What an approval made: the new app's id, and the name its pairing gave.
struct ApprovedPairing {
    std::string app_id;
    std::string app_name;
};

// Where the pairing of one instance stands while it is not yet collected.
enum class PairingStatus { pending, expired };

// The Korva server credentials that the page handed over, read together.
struct ServerCredentials {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
};

struct PairingCreated {
    std::string pairing_code;
    std::uint64_t expires_in_seconds = 0;
    bool created = false;  // false: the instance's live pairing was returned unchanged
};

class ProxyState {
  public:
    explicit ProxyState(std::shared_ptr<runtime::Clock> clock = runtime::system_clock());
    ProxyState(const ProxyState&) = delete;
    ProxyState& operator=(const ProxyState&) = delete;

    const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

  private:
    // First, so the operations below can read it whatever order they run in.
    std::shared_ptr<runtime::Clock> clock_;

  public:
    const std::chrono::seconds pairing_lifetime{300};
    const std::chrono::seconds rate_limit_window{60};
    // instance_id -> pairing awaiting approval
    runtime::Locked<std::unordered_map<std::string, PendingPairing>> pending_pairings;
    // app_id -> approved app
    runtime::Locked<std::unordered_map<std::string, ConnectedApp>> connected_apps;
    // local_token -> app_id
    runtime::Locked<std::unordered_map<std::string, std::string>> local_tokens;
    // instance_id -> app_id, until the app collects its credentials
    runtime::Locked<std::unordered_map<std::string, std::string>> approved_instances;
    // limiter key -> current window
    runtime::Locked<std::unordered_map<std::string, RateLimitBucket>> rate_limits;
    runtime::Locked<std::optional<std::string>> korva_access_token;
    runtime::Locked<std::optional<std::string>> korva_base_url;
    runtime::Locked<std::optional<std::string>> openai_api_key;
    runtime::Locked<std::optional<runtime::OneShotSender<OAuthCallbackResult>>>
        oauth_callback_sender;
    runtime::Locked<std::optional<runtime::OneShotReceiver<OAuthCallbackResult>>>
        oauth_callback_receiver;
    runtime::Locked<std::optional<runtime::OneShotSender<void>>> oauth_shutdown_sender;
    const std::uint64_t max_body_size = 10'485'760;
    const std::uint32_t rate_limit_max_requests = 100;

    // How long approved credentials stay valid.
    static constexpr std::uint64_t kCredentialLifetimeSecs = 28'800;

    // The instance's live pairing unchanged (created == false), or a new one.
    runtime::Task<PairingCreated> create_pairing(std::string app_name, std::string instance_id);
    // The new app, or "Invalid pairing code format" / "Invalid or expired pairing code".
    runtime::Task<Result<ApprovedPairing>> approve_pending_pairing(std::string code);
    // The credentials of the instance's approval, handed out at most once.
    runtime::Task<std::optional<AppCredentials>> take_approved_credentials(std::string instance_id);
    // True for an unknown app, and once the wall clock is past expires_at.
    runtime::Task<bool> is_app_expired(std::string app_id);
    runtime::Task<void> purge_expired_apps();
    runtime::Task<bool> validate_local_token(std::string local_token, std::string app_id);
    runtime::Task<std::optional<std::string>> get_signing_secret(std::string app_id);
    // The app's expiry and signing secret from one read of connected_apps; none when absent.
    runtime::Task<std::optional<SigningRecord>> signing_record(std::string app_id);
    // The removed app, or "App not found".
    runtime::Task<Result<ConnectedApp>> remove_app(std::string app_id);
    runtime::Task<std::vector<PendingPairingInfo>> list_pending_pairings();
    // The instance's pairing as the poll reports it (expired only past its lifetime); none
    // when the instance has no pairing waiting.
    runtime::Task<std::optional<PairingStatus>> pairing_status(std::string instance_id);
    // Entries as they are, live or not yet removed.
    runtime::Task<std::uint64_t> pending_pairing_count();
    runtime::Task<std::vector<ConnectedAppInfo>> list_connected_apps();
    // Whether one more request under this key fits in its current window.
    runtime::Task<bool> check_rate_limit(std::string key);
    runtime::Task<void> record_activity(std::string app_id);
    runtime::Task<std::uint64_t> connected_app_count();

    // The server credentials: token first, each under its own lock (the readers' order).
    runtime::Task<void> set_server_credentials(std::string access_token, std::string base_url);
    runtime::Task<void> clear_server_credentials();
    // Token lock first, then the base URL's, released in reverse: the field order.
    runtime::Task<ServerCredentials> read_server_credentials();
    runtime::Task<bool> has_server_token();

    runtime::Task<void> set_chat_key(std::string api_key);
    runtime::Task<void> clear_chat_key();
    // Present and not empty.
    runtime::Task<bool> has_chat_key();

    // The sign-in listener's slots, each taken, stored or replaced under its own lock.
    // Takes the callback sender, if still there, and sends the outcome through it under the
    // slot's lock; a waiter that has gone away makes the send a no-op.
    runtime::Task<void> send_oauth_callback(OAuthCallbackResult outcome);
    // Drops the callback sender: an earlier waiter learns that its listener is gone.
    runtime::Task<void> drop_oauth_callback_sender();
    runtime::Task<void> store_oauth_callback_sender(
        runtime::OneShotSender<OAuthCallbackResult> sender);
    runtime::Task<void> store_oauth_callback_receiver(
        runtime::OneShotReceiver<OAuthCallbackResult> receiver);
    runtime::Task<std::optional<runtime::OneShotReceiver<OAuthCallbackResult>>>
    take_oauth_callback_receiver();
    runtime::Task<void> store_oauth_shutdown_sender(runtime::OneShotSender<void> sender);
    // Takes the listener's stop sender, if any, and fires it once its lock is released.
    runtime::Task<void> stop_oauth_listener();

    // Whole seconds since the Unix epoch; a wall clock before 1970 ends the process.
    std::uint64_t now_unix_secs() const;

  private:
    bool is_live(const PendingPairing& pairing, runtime::MonoTime now) const;
};

}  // namespace vyk::proxy
