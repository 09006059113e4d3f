// The proxy's router over real sockets: the health route on both protocols, the router's own
// answers, the cross-origin layer and the body limit, and the fixed address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "logging/log.hpp"
#include "proxy/server.hpp"
#include "support/proxy_server.hpp"
#include "support/run_task.hpp"

namespace vyk::proxy {
namespace {

using ::testing::HasSubstr;

// Collects the command's output until fread returns 0, at the end of the stream or on a read
// error. If popen fails, the loop is never entered and the result is an empty string, so the
// caller's expectations fail and nothing crashes. The exit status is dropped; the caller judges by
// the text alone.
std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> chunk{};
    while (pipe != nullptr) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe);
        if (n == 0) {
            break;
        }
        output.append(chunk.data(), n);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return output;
}

// Expected on plain answers and on preflights, whether the origin was admitted or refused: the
// headers depend on the origin, so a cache must not hand one origin's answer to another.
constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";

TEST(ProxyServer, HealthAnswersJsonAndHeadLeavesTheBodyOut) {
    testing::ProxyUnderTest proxy;
    auto health = proxy.call("GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok","version":"0.1.0"})");
    EXPECT_EQ(health.header("content-type"), "application/json");
    EXPECT_EQ(health.header("vary"), kVary);

    auto head = proxy.call("HEAD", "/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    // A known path with the wrong method gives 405 and names the methods that would work.
    auto post = proxy.call("POST", "/health", {}, "");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(post.header("allow"), "GET,HEAD");

    // "/health/" passes the signed-request check as a prefix of an exempt path; the others
    // need a signature before the router may say that nothing is there.
    auto missing = proxy.call("GET", "/health/");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    // Paths compare by case, so "/HEALTH" is not taken for the exempt route and stops at 401.
    for (const char* path : {"/HEALTH", "/nothing"}) {
        EXPECT_EQ(proxy.call("GET", path).status, 401) << path;
    }
}

TEST(ProxyServer, HealthOverHttp2WithAHostHeader) {
    testing::ProxyUnderTest proxy;
    // nghttp sends the host header given here besides :authority.
    std::string output =
        run_command("nghttp -v -H 'host: 127.0.0.1:8443' " + proxy.server.url("/health") + " 2>&1");
    // With -v nghttp prints the header frames, where the status appears. If the tool is not
    // installed, 2>&1 brings the shell's error into the text and both expectations fail.
    EXPECT_THAT(output, HasSubstr(":status: 200")) << output;
    EXPECT_THAT(output, HasSubstr(R"({"status":"ok","version":"0.1.0"})"));
}

TEST(ProxyServer, PreflightIsAnsweredByTheCrossOriginLayer) {
    testing::ProxyUnderTest proxy;
    auto admitted =
        proxy.call("OPTIONS", "/pair/init",
                   {"Origin: http://localhost:3000", "Access-Control-Request-Method: POST"});
    EXPECT_EQ(admitted.status, 200);
    EXPECT_EQ(admitted.body, "");
    EXPECT_EQ(admitted.header("access-control-allow-origin"), "http://localhost:3000");
    EXPECT_EQ(admitted.header("access-control-allow-methods"), "GET,POST,PUT,DELETE,PATCH,OPTIONS");
    EXPECT_EQ(admitted.header("access-control-allow-headers"),
              "content-type,x-app-id,x-local-token,x-request-signature,x-request-timestamp");
    EXPECT_EQ(admitted.header("vary"), kVary);
    EXPECT_FALSE(admitted.header("access-control-allow-credentials"));
    EXPECT_FALSE(admitted.header("access-control-max-age"));

    // Each of these begins with an admitted origin, so a bare prefix comparison would let it in.
    // The refusal does not show in the status, which stays 200; the missing allow-origin header is
    // what makes a browser stop.
    for (const char* origin : {"http://localhost.evil.com", "http://localhostx",
                               "http://127.0.0.1/path", "http://127.0.0.1:"}) {
        auto refused = proxy.call("OPTIONS", "/pair/init", {std::string("Origin: ") + origin});
        EXPECT_EQ(refused.status, 200) << origin;
        EXPECT_FALSE(refused.header("access-control-allow-origin")) << origin;
        EXPECT_EQ(refused.header("vary"), kVary) << origin;
    }
}

TEST(AllowedOrigin, AdmitsOnlyTheLoopbackOriginsWithAnOptionalPort) {
    struct Case {
        std::string_view origin;
        bool admitted;
    };
    // After a colon the port must be digits to the end: 0 passes, while an empty port, "30a",
    // "+80" and "-1" do not, though common number parsers accept the signs. 99999999999 does not
    // even fit in 32 bits. Scheme and host must match in lowercase, with nothing before or after
    // them.
    const Case cases[] = {
        {"http://127.0.0.1", true},
        {"http://localhost", true},
        {"https://127.0.0.1", true},
        {"https://localhost", true},
        {"http://localhost:3000", true},
        {"https://127.0.0.1:8443", true},
        {"http://localhost:0", true},
        {"http://localhost:", false},
        {"http://localhost:30a", false},
        {"http://localhost:+80", false},
        {"http://localhost:-1", false},
        {"http://localhost:99999999999", false},
        {"http://localhost.example", false},
        {"http://localhostx", false},
        {"http://localhost/", false},
        {"http://localhost:80/path", false},
        {"HTTP://localhost", false},
        {"http://LOCALHOST", false},
        {"ftp://localhost", false},
        {"http://[::1]", false},
        {"null", false},
        {"", false},
        {" http://localhost", false},
        {"http://localhost\xc3\xa9", false},
    };
    for (const auto& [origin, admitted] : cases) {
        EXPECT_EQ(allowed_origin(origin), admitted) << origin;
    }
}

TEST(ProxyServer, DeclaredBodyOverTheLimitIs413) {
    testing::ProxyUnderTest proxy;
    // Declares 10485761 bytes, one more than 10 MiB (10 * 1024 * 1024 = 10485760), but sends a
    // single one. The 413 must therefore come from the declared length, without waiting for the
    // rest.
    std::string received = testing::raw_exchange(
        proxy.server.port(),
        "POST /pair/init HTTP/1.1\r\nHost: localhost:8443\r\nContent-Type: application/json\r\n"
        "Content-Length: 10485761\r\n\r\n{");
    EXPECT_THAT(received, ::testing::StartsWith("HTTP/1.1 413"));
    EXPECT_THAT(received, HasSubstr("text/plain; charset=utf-8"));
    EXPECT_THAT(received, HasSubstr("\r\n\r\nlength limit exceeded"));
}

TEST(ProxyServer, StartFailsWhenTheFixedPortIsTaken) {
    runtime::RunTime run_time(1);
    // Hold the port ourselves; if something else holds it already, the start fails all the same.
    auto holder = http::bind_listener(run_time.executor(), kProxyAddress);
    // The holder has to outlive the start attempt, as closing it would free the port.
    log::Capture capture;
    auto started = run_task(run_time, start_proxy_server(std::make_shared<ProxyState>()));
    ASSERT_FALSE(started.ok());
    EXPECT_THAT(started.error(), HasSubstr("in use"));
    EXPECT_FALSE(capture.contains(log::Level::Info, "vyk_app::proxy::server",
                                  "Local proxy server starting on http://127.0.0.1:8443"));
}

TEST(ProxyServer, RunProxyServerLogsWhenServingFails) {
    runtime::RunTime run_time(1);
    // Port 0 lets the system pick a free port, so this test does not depend on the fixed one.
    auto listener = http::bind_listener(run_time.executor(), "127.0.0.1:0");
    ASSERT_TRUE(listener.ok());
    listener->close();  // accepting on a closed listener fails at once
    log::Capture capture;
    auto served = run_task(
        run_time,
        run_proxy_server(std::move(*listener), build_router(std::make_shared<ProxyState>())));
    ASSERT_FALSE(served.ok());
    // The failure reaches both the caller and the log, with the same text.
    EXPECT_TRUE(capture.contains(log::Level::Error, "vyk_app::proxy::server",
                                 "Server error: " + served.error()));
}

}  // namespace
}  // namespace vyk::proxy
