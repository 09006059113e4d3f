#pragma once
// How long a test waits for an event it expects before it calls the wait a hang. Far beyond the
// slowest run of the slowest build (ThreadSanitizer on two loaded cores), so only a fault reaches
// it; a test that passes never waits for it.

#include <chrono>
#include <thread>

namespace vyk::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls until the condition holds; false when it still does not after kPatience.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vyk::testing
