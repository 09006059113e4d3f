// The idle limit of an HTTP/2 connection counts only time without a request in progress: a
// handler running past it neither loses its connection nor keeps the worker busy meanwhile.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "http/server/server_routes.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

TEST(Http2Idle, AHandlerRunningPastTheIdleLimitKeepsItsConnectionWithoutSpinning) {
    ServerLimits limits;
    limits.idle_timeout = std::chrono::milliseconds(20);
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build(), limits);

    // What one exchange costs without waiting (the client's part included, which a sanitizer
    // makes large), so that only the waiting is weighed below.
    auto cpu_before = process_cpu_time();
    auto quick = testing::fetch(testing::FetchCall{"GET", server.url("/hello"), {}, {}, true});
    const auto cpu_of_exchange = process_cpu_time() - cpu_before;
    ASSERT_EQ(quick.status, 200) << quick.error;

    cpu_before = process_cpu_time();
    // /slow answers after 300 ms, fifteen idle limits later.
    auto reply = testing::fetch(testing::FetchCall{"GET", server.url("/slow"), {}, {}, true});
    const auto cpu_of_waiting = process_cpu_time() - cpu_before - cpu_of_exchange;

    EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(reply.body, "slow");
    // Waiting costs next to nothing; a watch that fires again at once would burn the 300 ms.
    EXPECT_LT(cpu_of_waiting, std::chrono::milliseconds(120));
}

}  // namespace
}  // namespace vyk::http
