// A final answer sent while the request body is still arriving ends the stream with RST_STREAM
// NO_ERROR, so the client stops sending a body nobody reads; the connection serves on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "http/server_routes.hpp"
#include "support/http2_client.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

using testing::Http2Client;

// The routes' /echo reads at most this much.
constexpr std::size_t kLimit = 100'000;

struct ResetCase {
    const char* name;
    const char* path;
    std::string body;
    bool endless;
    const char* status;
    bool reset;
};

TEST(Http2StreamReset, AnAnswerBeforeTheBodyEndsResetsTheStreamWithNoError) {
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build());
    const ResetCase cases[] = {
        {"over the limit", "/echo", "", true, "413", true},
        {"not read at all", "/unread", "", true, "200", true},
        {"ended body", "/echo", std::string(kLimit, 'a'), false, "200", false},
        {"ended body not read", "/unread", "abc", false, "200", false},
    };
    for (const auto& c : cases) {
        Http2Client client(server.port());
        auto id = client.request("POST", c.path, c.body, c.endless);
        ASSERT_TRUE(client.run_until([&] { return client.answer(id).closed; })) << c.name;
        const auto& answer = client.answer(id);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.ended) << c.name << ": the answer is complete before the reset";
        EXPECT_EQ(answer.reset, c.reset) << c.name;
        EXPECT_EQ(answer.reset_code, NGHTTP2_NO_ERROR) << c.name;

        // The same connection takes another stream.
        auto next = client.request("POST", "/echo", "abc");
        ASSERT_TRUE(client.run_until([&] { return client.answer(next).closed; })) << c.name;
        EXPECT_EQ(client.answer(next).status, "200") << c.name;
        EXPECT_EQ(client.answer(next).body, "abc") << c.name;
    }
}

TEST(Http2StreamReset, TheResetFollowsTheWholeAnswer) {
    testing::ServerTestRoutes routes;
    testing::LoopbackServer server(routes.build());
    Http2Client client(server.port());
    auto id = client.request("POST", "/echo", "", true);
    ASSERT_TRUE(client.run_until([&] { return client.answer(id).closed; }));
    EXPECT_EQ(client.answer(id).status, "413");
    // The frames of the stream in order (window updates aside): the answer's HEADERS, its DATA
    // ending the stream, then the reset, nothing after it.
    std::vector<std::uint8_t> types;
    for (const auto& frame : client.frames()) {
        if (frame.stream_id == id && frame.type != NGHTTP2_WINDOW_UPDATE) {
            types.push_back(frame.type);
        }
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), NGHTTP2_HEADERS);
    EXPECT_EQ(types.back(), NGHTTP2_RST_STREAM);
    EXPECT_EQ(std::count(types.begin(), types.end(), NGHTTP2_RST_STREAM), 1);
    // The client stopped: what it sent is bounded by the limit and the windows, not endless.
    auto sent = client.sent(id);
    client.run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(client.sent(id), sent);
}

}  // namespace
}  // namespace vyk::http
