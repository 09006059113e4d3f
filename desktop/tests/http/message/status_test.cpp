/*
 * Checks which integer statuses relayable_status hands on and which it answers with nullopt.
 */
#include "http/message/status.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vyk::http {
namespace {

TEST(RelayableStatus, OnlyThreeDigitStatusesArePassedOn) {
    struct Case {
        int status;
        std::optional<unsigned> relayed;
    };
    // The pairs 99 and 100, 999 and 1000 pin both edges; 999 passes although it names no standard
    // status.
    const Case cases[] = {
        {-1, std::nullopt}, {0, std::nullopt}, {99, std::nullopt}, {100, 100},
        {200, 200},         {599, 599},        {999, 999},         {1000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relayable_status(c.status), c.relayed) << c.status;
    }
}

}  // namespace
}  // namespace vyk::http
