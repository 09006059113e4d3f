#include "proxy/state.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "logging/log.hpp"

namespace vyk::proxy {
namespace {

constexpr std::string_view kTarget = "vyk_app::proxy::state";

}  // namespace

ProxyState::ProxyState(std::shared_ptr<runtime::Clock> clock)
    : clock_(clock ? std::move(clock) : runtime::system_clock()) {}

std::uint64_t ProxyState::now_unix_secs() const {
    const auto since_epoch = clock_->wall_now().time_since_epoch();
    if (since_epoch.count() < 0) {
        std::fputs("fatal: the system clock reads a time before 1970-01-01T00:00:00Z\n", stderr);
        std::abort();
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

runtime::Task<bool> ProxyState::is_app_expired(std::string app_id) {
    const std::uint64_t now = now_unix_secs();
    std::optional<std::uint64_t> expires_at;
    {
        auto apps = co_await connected_apps.read();
        const auto found = apps->find(app_id);
        if (found != apps->end()) {
            expires_at = found->second.expires_at;
        }
    }
    co_return !expires_at.has_value() || now > *expires_at;
}

runtime::Task<void> ProxyState::purge_expired_apps() {
    const std::uint64_t now = now_unix_secs();
    std::vector<ConnectedApp> purged;
    {
        auto apps = co_await connected_apps.write();
        auto tokens = co_await local_tokens.write();
        auto approved = co_await approved_instances.write();
        std::vector<std::string> expired_ids;
        for (const auto& [id, app] : *apps) {
            if (now > app.expires_at) {
                expired_ids.push_back(id);
            }
        }
        for (const auto& id : expired_ids) {
            auto node = apps->extract(id);
            ConnectedApp& app = node.mapped();
            tokens->erase(app.local_token);
            // Only the entry of this very approval: a newer approval of the same instance
            // keeps its pending pickup.
            const auto pickup = approved->find(app.instance_id);
            if (pickup != approved->end() && pickup->second == app.app_id) {
                approved->erase(pickup);
            }
            purged.push_back(std::move(app));
        }
    }
    // Logged once the locks are released; the lines carry no secrets.
    for (const auto& app : purged) {
        log::info(kTarget, "Credentials expired for app: {} ({})", app.app_name, app.app_id);
    }
}

runtime::Task<bool> ProxyState::validate_local_token(std::string local_token, std::string app_id) {
    auto tokens = co_await local_tokens.read();
    const auto found = tokens->find(local_token);
    co_return found != tokens->end() && found->second == app_id;
}

runtime::Task<std::optional<std::string>> ProxyState::get_signing_secret(std::string app_id) {
    auto apps = co_await connected_apps.read();
    const auto found = apps->find(app_id);
    if (found == apps->end()) {
        co_return std::nullopt;
    }
    co_return found->second.signing_secret;
}

runtime::Task<std::optional<SigningRecord>> ProxyState::signing_record(std::string app_id) {
    auto apps = co_await connected_apps.read();
    const auto found = apps->find(app_id);
    if (found == apps->end()) {
        co_return std::nullopt;
    }
    co_return SigningRecord{found->second.expires_at, found->second.signing_secret};
}

runtime::Task<Result<ConnectedApp>> ProxyState::remove_app(std::string app_id) {
    ConnectedApp removed;
    {
        auto apps = co_await connected_apps.write();
        auto node = apps->extract(app_id);
        if (node.empty()) {
            co_return fail("App not found");
        }
        removed = std::move(node.mapped());
    }
    {
        auto tokens = co_await local_tokens.write();
        tokens->erase(removed.local_token);
    }
    {
        auto approved = co_await approved_instances.write();
        const auto pickup = approved->find(removed.instance_id);
        if (pickup != approved->end() && pickup->second == removed.app_id) {
            approved->erase(pickup);
        }
    }
    co_return removed;
}

runtime::Task<std::vector<ConnectedAppInfo>> ProxyState::list_connected_apps() {
    std::vector<ConnectedAppInfo> infos;
    auto apps = co_await connected_apps.read();
    const auto now = clock_->monotonic_now();
    const std::uint64_t now_secs = now_unix_secs();
    for (const auto& [app_id, app] : *apps) {
        infos.push_back(ConnectedAppInfo{
            app.app_id, app.app_name,
            runtime::whole_seconds(runtime::age_of(app.connected_at, now)),
            runtime::whole_seconds(runtime::age_of(app.last_activity, now)), app.request_count,
            app.expires_at > now_secs ? app.expires_at - now_secs : 0});
    }
    co_return infos;
}

runtime::Task<bool> ProxyState::check_rate_limit(std::string key) {
    auto buckets = co_await rate_limits.write();
    const auto now = clock_->monotonic_now();
    auto [bucket, inserted] = buckets->try_emplace(std::move(key), RateLimitBucket{now, 0});
    if (runtime::age_of(bucket->second.window_start, now) > rate_limit_window) {
        bucket->second = RateLimitBucket{now, 0};
    }
    if (bucket->second.count < rate_limit_max_requests) {
        ++bucket->second.count;
        co_return true;
    }
    co_return false;
}

runtime::Task<void> ProxyState::record_activity(std::string app_id) {
    auto apps = co_await connected_apps.write();
    const auto found = apps->find(app_id);
    if (found != apps->end()) {
        found->second.last_activity = clock_->monotonic_now();
        ++found->second.request_count;
    }
}

runtime::Task<std::uint64_t> ProxyState::connected_app_count() {
    auto apps = co_await connected_apps.read();
    co_return apps->size();
}

}  // namespace vyk::proxy
