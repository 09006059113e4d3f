/*
 * Follows the proxy's state from a pairing request to expired credentials: an instance asks for a
 * code, approving the code makes a connected app with a token and a signing secret, and the
 * instance picks these up once. Time comes from a manual clock shared with the state, so the order
 * of clock advances and calls decides what is still live, and limits can be tested to the
 * nanosecond. The coroutines are run to their end one at a time through run_task. Some helpers
 * read the maps directly under their locks, to see entries that the public calls hide or would
 * consume.
 */
#include "proxy/state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "logging/log.hpp"
#include "proxy/random.hpp"
#include "runtime/hex.hpp"
#include "support/run_task.hpp"

namespace vyk::proxy {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

// GoogleTest builds a new fixture for each test, so pairings, apps and clock never carry over. The
// clock must be declared before the state, which is constructed from it; both hold the same clock
// object, so advancing it here moves the state's time.
class StateTest : public ::testing::Test {
  protected:
    runtime::RunTime run_time{2};
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    ProxyState state{clock};

    // While the instance has a live pairing this returns the existing code and ignores the new
    // name, so tests that need several codes must use different instances.
    std::string pair(const std::string& instance, const std::string& name = "App") {
        return run_task(run_time, state.create_pairing(name, instance)).pairing_code;
    }
    // A failed approval is recorded and yields an empty id, so the error result is never
    // dereferenced. ASSERT_TRUE cannot be used here, because it returns without a value.
    std::string approve(const std::string& code) {
        auto approved = run_task(run_time, state.approve_pending_pairing(code));
        EXPECT_TRUE(approved.ok());
        return approved.ok() ? approved->app_id : std::string();
    }
    // A connected app, with its pickup still waiting.
    std::string connect(const std::string& instance, const std::string& name = "App") {
        return approve(pair(instance, name));
    }
    // Returns a copy made under the read lock, so it stays usable after the app has been purged or
    // removed. The id must exist, as at() throws for an unknown one. The id is passed as a
    // parameter and so lives in the coroutine's own frame.
    ConnectedApp app(const std::string& app_id) {
        return run_task(run_time, [](ProxyState& s, std::string id) -> Task<ConnectedApp> {
            auto apps = co_await s.connected_apps.read();
            co_return apps->at(id);
        }(state, app_id));
    }
    // Asks the token index itself, so a test can tell that an entry is really gone and not merely
    // refused by validation.
    std::optional<std::string> token_owner(const std::string& token) {
        return run_task(run_time,
                        [](ProxyState& s, std::string t) -> Task<std::optional<std::string>> {
                            auto tokens = co_await s.local_tokens.read();
                            const auto found = tokens->find(t);
                            if (found == tokens->end()) {
                                co_return std::nullopt;
                            }
                            co_return found->second;
                        }(state, token));
    }
    // Looks at the waiting pickup without using it up, unlike take_approved_credentials, which
    // hands it out once.
    std::optional<std::string> pickup_of(const std::string& instance) {
        return run_task(run_time,
                        [](ProxyState& s, std::string i) -> Task<std::optional<std::string>> {
                            auto approved = co_await s.approved_instances.read();
                            const auto found = approved->find(i);
                            if (found == approved->end()) {
                                co_return std::nullopt;
                            }
                            co_return found->second;
                        }(state, instance));
    }
    bool expired(const std::string& app_id) {
        return run_task(run_time, state.is_app_expired(app_id));
    }
};

TEST_F(StateTest, ALivePairingIsReturnedUnchangedUntilItsLifetimeEnds) {
    const auto first = run_task(run_time, state.create_pairing("First", "inst"));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.expires_in_seconds, 300u);

    // 1.5 s of the 300 s are gone; the 298.5 s left are reported as 298, rounded down. The second
    // request neither renews the lifetime nor changes the stored name.
    clock->advance(1500ms);
    const auto again = run_task(run_time, state.create_pairing("Second", "inst"));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.pairing_code, first.pairing_code);
    EXPECT_EQ(again.expires_in_seconds, 298u);
    auto listed = run_task(run_time, state.list_pending_pairings());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].app_name, "First");
    EXPECT_EQ(listed[0].seconds_remaining, 298u);

    // At exactly 300 s the pairing is no longer live: a new one replaces it.
    clock->advance(300s - 1500ms);
    EXPECT_TRUE(run_task(run_time, state.list_pending_pairings()).empty());
    const auto renewed = run_task(run_time, state.create_pairing("Second", "inst"));
    EXPECT_TRUE(renewed.created);
    EXPECT_EQ(renewed.expires_in_seconds, 300u);
    listed = run_task(run_time, state.list_pending_pairings());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].app_name, "Second");
    EXPECT_EQ(listed[0].pairing_code, renewed.pairing_code);
}

// No timer sweeps the map: a pairing past its lifetime stays stored but is no longer listed.
TEST_F(StateTest, ListingLeavesOutPairingsPastTheirLifetime) {
    pair("old");
    clock->advance(301s);
    EXPECT_TRUE(run_task(run_time, state.list_pending_pairings()).empty());
    // Reads the map directly, since the listing cannot tell a hidden pairing from a deleted one.
    const auto stored = run_task(run_time, [](ProxyState& s) -> Task<std::size_t> {
        auto pending = co_await s.pending_pairings.read();
        co_return pending->size();
    }(state));
    EXPECT_EQ(stored, 1u);
    // The count follows what is stored, so it includes the expired pairing that the listing leaves
    // out.
    EXPECT_EQ(run_task(run_time, state.pending_pairing_count()), 1u);
}

// The poll calls a pairing expired only once it is past its lifetime; at exactly 300 s it is
// still pending there, while the listing and the approval no longer take it.
TEST_F(StateTest, PairingStatusTurnsExpiredOnlyPastTheLifetime) {
    pair("inst");
    EXPECT_EQ(run_task(run_time, state.pairing_status("inst")), PairingStatus::pending);
    clock->advance(300s);
    EXPECT_EQ(run_task(run_time, state.pairing_status("inst")), PairingStatus::pending);
    EXPECT_TRUE(run_task(run_time, state.list_pending_pairings()).empty());
    // One nanosecond past 300 s is enough: the poll asks whether the age is greater than the
    // lifetime, while the listing asks whether it is smaller.
    clock->advance(1ns);
    EXPECT_EQ(run_task(run_time, state.pairing_status("inst")), PairingStatus::expired);
    // An instance that never asked for a pairing has no status at all, which callers must tell
    // apart from expired.
    EXPECT_FALSE(run_task(run_time, state.pairing_status("other")).has_value());
}

TEST_F(StateTest, ApprovalRefusesMalformedAndUnknownCodes) {
    const std::string issued = pair("inst");
    const std::string approved_once = pair("other");
    approve(approved_once);
    const std::string expiring = pair("late");
    clock->advance(300s);  // "inst" and "late" are no longer live
    // Created after the advance, so this is the one pairing that can still be approved.
    const std::string live = pair("live");

    // Only has to differ from the live code. Should it equal one of the dead codes, the expected
    // error is the same.
    const std::string never_issued = live == "12345678" ? "87654321" : "12345678";
    struct Case {
        std::string code;
        std::string error;
    };
    // The format is exactly eight ASCII digits, with no trimming of spaces. Well-formed codes that
    // were never issued, have expired or were already used all give one shared error, so the
    // answer does not reveal which it was.
    const Case cases[] = {
        {"1234567", "Invalid pairing code format"},
        {"123456789", "Invalid pairing code format"},
        {" " + live, "Invalid pairing code format"},
        {live + " ", "Invalid pairing code format"},
        {live.substr(0, 7) + "a", "Invalid pairing code format"},
        // Eight Arabic-Indic digits (two bytes each).
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", "Invalid pairing code format"},
        {"", "Invalid pairing code format"},
        {never_issued, "Invalid or expired pairing code"},
        {expiring, "Invalid or expired pairing code"},
        {issued, "Invalid or expired pairing code"},
        {approved_once, "Invalid or expired pairing code"},
    };
    for (const auto& c : cases) {
        // Codes are random, so a dead one may by chance equal the live one. Approving it would
        // then succeed and use up the pairing that is needed after the loop.
        if (c.code == live) {
            continue;  // a collision with the one live code
        }
        const auto result = run_task(run_time, state.approve_pending_pairing(c.code));
        ASSERT_FALSE(result.ok()) << c.code;
        EXPECT_EQ(result.error(), c.error) << c.code;
    }
    // The refusals changed nothing: the live pairing is still approvable, once.
    approve(live);
    // Approval takes the pairing out of the pending ones, so the same code fails the second time.
    EXPECT_FALSE(run_task(run_time, state.approve_pending_pairing(live)).ok());
}

TEST_F(StateTest, ApprovalIndexesTheAppAndHandsItsCredentialsOutOnce) {
    // The manual clock stands still between this reading and the approval, so the expiry can be
    // compared exactly.
    const std::uint64_t approved_at = state.now_unix_secs();
    const auto approved =
        run_task(run_time, state.approve_pending_pairing(pair("inst", "Notes")));
    ASSERT_TRUE(approved.ok());
    EXPECT_EQ(approved->app_name, "Notes");
    const std::string app_id = approved->app_id;
    const ConnectedApp connected = app(app_id);
    EXPECT_EQ(connected.app_name, "Notes");
    EXPECT_EQ(connected.instance_id, "inst");
    EXPECT_EQ(connected.request_count, 0u);
    // The credentials last 8 hours: 8 * 3600 = 28,800 s.
    EXPECT_EQ(connected.expires_at, approved_at + 28'800);
    EXPECT_NE(connected.local_token, connected.signing_secret);
    EXPECT_EQ(token_owner(connected.local_token), app_id);
    EXPECT_EQ(pickup_of("inst"), app_id);
    EXPECT_TRUE(run_task(run_time, state.list_pending_pairings()).empty());
    // Validation binds the token to its app: the same token with another app id is refused.
    EXPECT_TRUE(run_task(run_time, state.validate_local_token(connected.local_token, app_id)));
    EXPECT_FALSE(run_task(run_time, state.validate_local_token(connected.local_token, "x")));
    EXPECT_EQ(run_task(run_time, state.get_signing_secret(app_id)), connected.signing_secret);
    const auto record = run_task(run_time, state.signing_record(app_id));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->signing_secret, connected.signing_secret);
    EXPECT_EQ(record->expires_at, connected.expires_at);
    // The second named by expires_at still counts as valid; expiry begins with the next one.
    EXPECT_FALSE(record->expired_at(connected.expires_at));
    EXPECT_TRUE(record->expired_at(connected.expires_at + 1));
    EXPECT_FALSE(run_task(run_time, state.signing_record("no-such-app")).has_value());

    const auto credentials = run_task(run_time, state.take_approved_credentials("inst"));
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->app_id, app_id);
    EXPECT_EQ(credentials->local_token, connected.local_token);
    EXPECT_EQ(credentials->signing_secret, connected.signing_secret);
    // The first call removed the pickup, so a repeat looks the same as an instance that was never
    // approved.
    EXPECT_FALSE(run_task(run_time, state.take_approved_credentials("inst")).has_value());
    EXPECT_FALSE(run_task(run_time, state.take_approved_credentials("unknown")).has_value());
}

TEST_F(StateTest, CredentialsExpireOneSecondAfterExpiresAt) {
    const std::string app_id = connect("inst");
    clock->advance(28'800s);
    EXPECT_FALSE(expired(app_id));
    clock->advance(1s);
    EXPECT_TRUE(expired(app_id));
    // An unknown id counts as expired, so a caller that checks only this refuses it too.
    EXPECT_TRUE(expired("no-such-app"));

    // Until purged, the expired app stays listed with nothing left of its lifetime.
    const auto listed = run_task(run_time, state.list_connected_apps());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].app_id, app_id);
    // The age of 28,801 s exceeds the lifetime of 28,800 s by one. The remainder is held at zero,
    // where a plain unsigned subtraction would wrap to a huge number.
    EXPECT_EQ(listed[0].expires_in_seconds, 0u);
    EXPECT_EQ(listed[0].connected_seconds_ago, 28'801u);
}

TEST_F(StateTest, PurgeRemovesExpiredAppsWithTheirIndexesAndLogsThem) {
    const std::string old_id = connect("old", "Old App");
    const ConnectedApp old_app = app(old_id);
    clock->advance(28'000s);
    const std::string young_id = connect("young");
    // The first app is now 28,000 + 801 = 28,801 s old, one second too old, and the second only
    // 801 s.
    clock->advance(801s);  // only the first is past its expiry

    log::Capture capture;
    run_task(run_time, state.purge_expired_apps());
    EXPECT_TRUE(capture.contains(log::Level::Info, "vyk_app::proxy::state",
                                 "Credentials expired for app: Old App (" + old_id + ")"));
    // The log line names the app and its id, but must never carry the token or the secret.
    EXPECT_FALSE(capture.any_message_contains(old_app.local_token));
    EXPECT_FALSE(capture.any_message_contains(old_app.signing_secret));
    // An app is also entered in the token index and the pickup map. Both entries must go with it,
    // or they would point to an app that no longer exists.
    EXPECT_FALSE(token_owner(old_app.local_token).has_value());
    EXPECT_FALSE(pickup_of("old").has_value());
    const auto listed = run_task(run_time, state.list_connected_apps());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].app_id, young_id);
    EXPECT_EQ(pickup_of("young"), young_id);
}

TEST_F(StateTest, RemoveAppTakesItsTokenAndPickupAlong) {
    const auto missing = run_task(run_time, state.remove_app("no-such-app"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "App not found");

    const std::string app_id = connect("inst", "Notes");
    // A second app shows that removal takes only the entries of the id it was given.
    const std::string kept_id = connect("kept");
    const ConnectedApp connected = app(app_id);
    const auto removed = run_task(run_time, state.remove_app(app_id));
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed->app_name, "Notes");
    EXPECT_FALSE(token_owner(connected.local_token).has_value());
    EXPECT_FALSE(run_task(run_time, state.take_approved_credentials("inst")).has_value());
    EXPECT_FALSE(run_task(run_time, state.get_signing_secret(app_id)).has_value());
    // Once removed, the id is unknown, and unknown ids read as expired.
    EXPECT_TRUE(expired(app_id));
    EXPECT_EQ(pickup_of("kept"), kept_id);
    EXPECT_EQ(run_task(run_time, state.list_connected_apps()).size(), 1u);
}

TEST_F(StateTest, RecordActivityCountsKnownAppsOnly) {
    const std::string app_id = connect("inst");
    clock->advance(10s);
    run_task(run_time, state.record_activity(app_id));
    // An unknown id is ignored without an error and must not create an entry; the list below still
    // has one app.
    run_task(run_time, state.record_activity("no-such-app"));
    // The activity came 10 s after connecting, so 5 s later its age is 5 s while the connection's
    // is 15 s.
    clock->advance(5s);
    const auto listed = run_task(run_time, state.list_connected_apps());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].request_count, 1u);
    EXPECT_EQ(listed[0].last_activity_seconds_ago, 5u);
    EXPECT_EQ(listed[0].connected_seconds_ago, 15u);
}

TEST_F(StateTest, RateLimitAdmitsOneHundredPerKeyAndFixedWindow) {
    const auto check = [&](const std::string& key) {
        return run_task(run_time, state.check_rate_limit(key));
    };
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(check("a")) << i;
    }
    // The 101st call within the window is refused.
    EXPECT_FALSE(check("a"));
    EXPECT_TRUE(check("b"));  // keys do not share a window

    clock->advance(60s);  // an age of exactly 60 s still belongs to the window
    EXPECT_FALSE(check("a"));
    // The window runs from its first call and is not extended by refused ones: the refusal at 60 s
    // does not delay the new window.
    clock->advance(1ns);
    EXPECT_TRUE(check("a"));
    const auto count = run_task(run_time, [](ProxyState& s) -> Task<std::uint32_t> {
        auto buckets = co_await s.rate_limits.write();
        co_return buckets->at("a").count;
    }(state));
    // The call that opens a new window is counted in it, so the count restarts at 1 and not at 0.
    EXPECT_EQ(count, 1u);
}

TEST(StateEncodings, GeneratorsWriteTheirStatedForms) {
    struct Code {
        std::uint32_t draw;
        const char* text;
    };
    // The code is the draw modulo 100,000,000, padded with zeros to eight digits. 42 gives
    // 00000042, 100,000,000 wraps to 00000000, and the largest 32-bit draw, 4,294,967,295, leaves
    // 94967295.
    for (const Code& c : {Code{0, "00000000"}, Code{42, "00000042"}, Code{99'999'999, "99999999"},
                          Code{100'000'000, "00000000"}, Code{4'294'967'295u, "94967295"}}) {
        EXPECT_EQ(pairing_code_from(c.draw), c.text);
    }
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xff);
    // All ones and all zeros show that the fixed bits are both set and cleared: the seventh byte
    // becomes 4f or 40 for version 4, and the ninth becomes bf or 80, whose top two bits are 10
    // for the variant.
    EXPECT_EQ(uuid_v4_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(uuid_v4_from({}), "00000000-0000-4000-8000-000000000000");
    // Bytes below 0x10 keep their leading zero, so the text has two characters for each byte.
    const std::uint8_t bytes[] = {0x00, 0x0a, 0xf0, 0xab};
    EXPECT_EQ(runtime::lower_hex(bytes, 4), "000af0ab");

    const std::regex code("^[0-9]{8}$");
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::regex hex("^[0-9a-f]{64}$");
    // Repeated draws check only the form of the random values, such as 64 hex characters for 32
    // bytes, not how random they are.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(std::regex_match(generate_pairing_code(), code));
        EXPECT_TRUE(std::regex_match(generate_uuid_v4(), uuid));
        EXPECT_TRUE(std::regex_match(random_hex(32), hex));
    }
}

}  // namespace
}  // namespace vyk::proxy
