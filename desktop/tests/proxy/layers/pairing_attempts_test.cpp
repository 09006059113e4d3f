#include "proxy/layers/pairing_attempts.hpp"

#include <gtest/gtest.h>

namespace vyk::proxy {
namespace {

using namespace std::chrono_literals;

TEST(PairingAttempts, FiveStartsPerWindowThenCountdown) {
    auto clock = std::make_shared<runtime::ManualClock>();
    PairingAttemptLimiter limiter(clock);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limiter.check_pairing_attempts("127.0.0.1").admitted) << i;
    }
    auto refused = limiter.check_pairing_attempts("127.0.0.1");
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.retry_after, 300u);

    clock->advance(299500ms);
    refused = limiter.check_pairing_attempts("127.0.0.1");
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.retry_after, 0u);  // the last second of the window counts down to 0

    // Another address has its own window.
    EXPECT_TRUE(limiter.check_pairing_attempts("::1").admitted);

    // A start at exactly 300 s begins a new window with one attempt.
    clock->advance(500ms);
    EXPECT_TRUE(limiter.check_pairing_attempts("127.0.0.1").admitted);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(limiter.check_pairing_attempts("127.0.0.1").admitted) << i;
    }
    EXPECT_FALSE(limiter.check_pairing_attempts("127.0.0.1").admitted);
}

TEST(PairingAttempts, RefusedStartsDoNotExtendTheWindow) {
    auto clock = std::make_shared<runtime::ManualClock>();
    PairingAttemptLimiter limiter(clock);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(limiter.check_pairing_attempts("127.0.0.1").admitted);
    }
    clock->advance(100s);
    EXPECT_EQ(limiter.check_pairing_attempts("127.0.0.1").retry_after, 200u);
    clock->advance(150s);
    EXPECT_EQ(limiter.check_pairing_attempts("127.0.0.1").retry_after, 50u);
}

}  // namespace
}  // namespace vyk::proxy
