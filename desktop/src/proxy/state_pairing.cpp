// The pairing operations of ProxyState: pending pairings, their approval, and the one-time
// pickup of an approval's credentials.
#include <utility>

#include "proxy/random.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {
namespace {

bool is_well_formed_code(const std::string& code) {
    if (code.size() != 8) {
        return false;
    }
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

struct Credentials {
    std::string app_id;
    std::string local_token;
    std::string signing_secret;
    std::uint64_t expires_at = 0;
};

Credentials generate_credentials(std::uint64_t now_unix_secs) {
    Credentials credentials;
    credentials.app_id = generate_uuid_v4();
    credentials.local_token = random_hex(32);
    credentials.signing_secret = random_hex(32);
    credentials.expires_at = now_unix_secs + ProxyState::kCredentialLifetimeSecs;
    return credentials;
}

}  // namespace

bool ProxyState::is_live(const PendingPairing& pairing, runtime::MonoTime now) const {
    return runtime::age_of(pairing.created_at, now) < pairing_lifetime;
}

runtime::Task<PairingCreated> ProxyState::create_pairing(std::string app_name,
                                                         std::string instance_id) {
    {
        auto pending = co_await pending_pairings.write();
        const auto now = clock_->monotonic_now();
        std::erase_if(*pending, [&](const auto& entry) { return !is_live(entry.second, now); });
    }
    {
        auto pending = co_await pending_pairings.read();
        const auto found = pending->find(instance_id);
        if (found != pending->end()) {
            const auto age = runtime::age_of(found->second.created_at, clock_->monotonic_now());
            if (age < pairing_lifetime) {
                co_return PairingCreated{found->second.pairing_code,
                                         runtime::whole_seconds(pairing_lifetime - age), false};
            }
        }
    }
    std::string code = generate_pairing_code();
    {
        auto pending = co_await pending_pairings.write();
        const auto now = clock_->monotonic_now();
        (*pending)[instance_id] = PendingPairing{code, std::move(app_name), instance_id, now};
    }
    co_return PairingCreated{std::move(code), runtime::whole_seconds(pairing_lifetime), true};
}

runtime::Task<Result<ApprovedPairing>> ProxyState::approve_pending_pairing(std::string code) {
    if (!is_well_formed_code(code)) {
        co_return fail("Invalid pairing code format");
    }
    PendingPairing pairing;
    {
        auto pending = co_await pending_pairings.write();
        const auto now = clock_->monotonic_now();
        auto match = pending->end();
        for (auto it = pending->begin(); it != pending->end(); ++it) {
            if (it->second.pairing_code == code && is_live(it->second, now)) {
                match = it;
                break;
            }
        }
        if (match == pending->end()) {
            co_return fail("Invalid or expired pairing code");
        }
        pairing = std::move(match->second);
        pending->erase(match);
    }

    Credentials credentials = generate_credentials(now_unix_secs());
    {
        auto apps = co_await connected_apps.write();
        const auto now = clock_->monotonic_now();
        ConnectedApp app;
        app.app_id = credentials.app_id;
        app.app_name = pairing.app_name;
        app.instance_id = pairing.instance_id;
        app.local_token = credentials.local_token;
        app.signing_secret = credentials.signing_secret;
        app.connected_at = now;
        app.last_activity = now;
        app.request_count = 0;
        app.expires_at = credentials.expires_at;
        (*apps)[app.app_id] = std::move(app);
    }
    {
        auto tokens = co_await local_tokens.write();
        (*tokens)[credentials.local_token] = credentials.app_id;
    }
    {
        auto approved = co_await approved_instances.write();
        (*approved)[pairing.instance_id] = credentials.app_id;
    }
    co_return ApprovedPairing{std::move(credentials.app_id), std::move(pairing.app_name)};
}

runtime::Task<std::optional<AppCredentials>> ProxyState::take_approved_credentials(
    std::string instance_id) {
    std::string app_id;
    {
        auto approved = co_await approved_instances.write();
        const auto found = approved->find(instance_id);
        if (found == approved->end()) {
            co_return std::nullopt;
        }
        app_id = std::move(found->second);
        approved->erase(found);
    }
    auto apps = co_await connected_apps.read();
    const auto found = apps->find(app_id);
    if (found == apps->end()) {
        co_return std::nullopt;
    }
    co_return AppCredentials{found->second.app_id, found->second.local_token,
                             found->second.signing_secret};
}

runtime::Task<std::vector<PendingPairingInfo>> ProxyState::list_pending_pairings() {
    std::vector<PendingPairingInfo> infos;
    auto pending = co_await pending_pairings.read();
    const auto now = clock_->monotonic_now();
    for (const auto& [instance_id, pairing] : *pending) {
        const auto age = runtime::age_of(pairing.created_at, now);
        if (age < pairing_lifetime) {
            infos.push_back(PendingPairingInfo{pairing.instance_id, pairing.app_name,
                                               pairing.pairing_code,
                                               runtime::whole_seconds(pairing_lifetime - age)});
        }
    }
    co_return infos;
}

runtime::Task<std::optional<PairingStatus>> ProxyState::pairing_status(std::string instance_id) {
    auto pending = co_await pending_pairings.read();
    const auto found = pending->find(instance_id);
    if (found == pending->end()) {
        co_return std::nullopt;
    }
    const auto age = runtime::age_of(found->second.created_at, clock_->monotonic_now());
    co_return age > pairing_lifetime ? PairingStatus::expired : PairingStatus::pending;
}

runtime::Task<std::uint64_t> ProxyState::pending_pairing_count() {
    auto pending = co_await pending_pairings.read();
    co_return pending->size();
}

}  // namespace vyk::proxy
