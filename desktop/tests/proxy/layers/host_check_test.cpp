// The Host check in front of every route.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "proxy/layers/host_check.hpp"
#include "support/proxy_server.hpp"
#include "support/run_task.hpp"

namespace vyk::proxy {
namespace {

constexpr const char* kSecurityTarget = "vyk_app::proxy::middleware::security";
constexpr const char* kRefusal = "Invalid Host header - only localhost connections allowed";

testing::FetchReply health_with_host(testing::ProxyUnderTest& proxy,
                                     std::vector<std::string> host_header) {
    host_header.push_back("Origin: http://localhost");
    return proxy.fetcher.fetch(
        testing::FetchCall("GET", proxy.server.url("/health"), std::move(host_header)));
}

TEST(ValidateHost, EachAllowedHostPasses) {
    testing::ProxyUnderTest proxy;
    for (const char* host :
         {"localhost:8443", "127.0.0.1:8443", "[::1]:8443", "localhost", "127.0.0.1", "::1"}) {
        auto reply = health_with_host(proxy, {std::string("Host: ") + host});
        EXPECT_EQ(reply.status, 200) << host;
    }
}

TEST(ValidateHost, OtherHostsAreRefusedBeforeAnyInnerLayer) {
    testing::ProxyUnderTest proxy;
    for (const char* host :
         {"LOCALHOST:8443", "localhost:8444", "127.0.0.1:80", "localhost.", "localhost.:8443",
          "127.0.0.1.", "evil.example", "[::1]", "0.0.0.0:8443"}) {
        log::Capture capture;
        auto reply = health_with_host(proxy, {std::string("Host: ") + host});
        EXPECT_EQ(reply.status, 403) << host;
        EXPECT_EQ(reply.body, kRefusal) << host;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        // Nothing of the cross-origin layer: it never saw the request.
        EXPECT_FALSE(reply.header("vary")) << host;
        EXPECT_FALSE(reply.header("access-control-allow-origin")) << host;
        EXPECT_TRUE(
            capture.contains(log::Level::Warn, kSecurityTarget,
                             std::string("Rejected request with invalid Host header: ") + host))
            << host;
    }
}

TEST(ValidateHost, AbsentOrNonAsciiHostIsRefusedAndLoggedEmpty) {
    testing::ProxyUnderTest proxy;
    for (const char* header : {"Host:", "Host: localhost\xc3\xa9", "Host: local\xffhost"}) {
        log::Capture capture;
        auto reply = health_with_host(proxy, {header});
        EXPECT_EQ(reply.status, 403) << header;
        EXPECT_TRUE(capture.contains(log::Level::Warn, kSecurityTarget,
                                     "Rejected request with invalid Host header: "))
            << header;
    }
}

TEST(ValidateHost, Http2RequestWithOnlyAuthorityIsRefused) {
    testing::ProxyUnderTest proxy;
    log::Capture capture;
    // curl turns the Host header into :authority, so the request has no Host header.
    auto reply = proxy.call("GET", "/health", {}, std::nullopt, true);
    EXPECT_EQ(reply.version, 2);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, kRefusal);
    EXPECT_TRUE(capture.contains(log::Level::Warn, kSecurityTarget,
                                 "Rejected request with invalid Host header: "));
}

TEST(ValidateHost, RefusedPairingRequestsAreNotCounted) {
    testing::ProxyUnderTest proxy;
    auto reply = proxy.fetcher.fetch(
        testing::FetchCall("GET", proxy.server.url("/pair/poll"), {"Host: evil.example"}));
    EXPECT_EQ(reply.status, 403);
    auto buckets = run_task(proxy.state->rate_limits.read());
    EXPECT_TRUE(buckets->empty());
}

}  // namespace
}  // namespace vyk::proxy
