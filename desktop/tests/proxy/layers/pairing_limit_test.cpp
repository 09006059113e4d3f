// The one pairing limit shared by every request under "/pair/".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "proxy/layers/pairing_limit.hpp"
#include "support/proxy_server.hpp"
#include "support/run_task.hpp"

namespace vyk::proxy {
namespace {

constexpr const char* kRateTarget = "vyk_app::proxy::middleware::rate_limit";

TEST(PairingRateLimit, TheHundredAndFirstPairingRequestIs429UntilTheWindowEnds) {
    testing::ProxyUnderTest proxy;
    // Not under "/pair/": never counted.
    for (const char* path : {"/pair", "/pairing", "/health", "/PAIR/x"}) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(proxy.call("GET", path).status, 429) << path;
        }
    }
    // Every method and path under "/pair/" counts, routed or not, preflights too.
    const char* paths[] = {"/pair/", "/pair/init", "/pair/poll", "/pair/other"};
    for (int i = 0; i < 100; ++i) {
        auto reply = i % 5 == 4 ? proxy.call("OPTIONS", paths[i % 4])
                                : proxy.call(i % 2 ? "GET" : "HEAD", paths[i % 4]);
        ASSERT_NE(reply.status, 429) << i;
    }
    log::Capture capture;
    auto refused = proxy.call("POST", "/pair/init", {"Origin: http://localhost"}, "{}");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many pairing attempts");
    EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(refused.header("vary"));
    EXPECT_TRUE(capture.contains(log::Level::Warn, kRateTarget, "Pairing rate limit exceeded"));
    EXPECT_EQ(proxy.call("GET", "/health").status, 200);

    // Exactly the window's length later the old window still holds; a moment after, a new one.
    proxy.clock->advance(std::chrono::seconds(60));
    EXPECT_EQ(proxy.call("GET", "/pair/other").status, 429);
    proxy.clock->advance(std::chrono::milliseconds(1));
    // Admitted by the pairing limit, then refused by the signed-request check.
    EXPECT_EQ(proxy.call("GET", "/pair/other").status, 401);
}

}  // namespace
}  // namespace vyk::proxy
