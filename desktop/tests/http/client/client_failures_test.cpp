// How the client fails: time limits, broken connections, untrusted peers, redirects, limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/client.hpp"
#include "http/client/client_test_support.hpp"
#include "support/refusing_port.hpp"

namespace vyk::http {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Exchange;
using ::testing::HasSubstr;
using testing::make_client;
using testing::run;
using testing::TestServer;

// The script stalls without writing anything, so there is no head to return and the failure must
// come from send() itself.
TEST(ClientFailures, TimeLimitEndsARequestThatNeverGetsAnAnswer) {
    TestServer server([](Exchange& exchange) { exchange.stall(); });
    auto client = make_client({.total_timeout = 300ms});
    // Taken before the request starts, so the span covers all of it. The check at the end accepts
    // 250ms, which leaves slack under the 300ms limit but still catches a client that gives up at
    // once.
    const auto started = std::chrono::steady_clock::now();
    auto response = run(client->send(testing::get(server.url("/slow"))));
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, ClientErrorKind::timed_out);
    EXPECT_TRUE(response.error().timed_out());
    EXPECT_THAT(response.error().message, HasSubstr("Timeout was reached"));
    // The stall outlasts run()'s patience: only the limit can have ended the request.
    EXPECT_GE(took, 250ms);
}

TEST(ClientFailures, TimeLimitCoversTheBody) {
    TestServer server([](Exchange& exchange) {
        // Promises ten bytes and sends three, so the head is complete while the body stays seven
        // bytes short.
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        exchange.stall();
    });
    // Room for the head, which is sent at once, however slow the run; the rest never comes.
    auto client = make_client({.total_timeout = 2s});
    auto response = run(client->send(testing::get(server.url("/slow-body"))));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    // send() has already succeeded with the head. The same limit must go on counting while the
    // body is read, or this would wait for the stalled server.
    auto body = run(response->body.read_all());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind, ClientErrorKind::timed_out);
}

TEST(ClientFailures, BrokenConnections) {
    // Before the head: no answer at all. After it: the answer's body cannot be read.
    TestServer server([](Exchange& exchange) {
        // Any other target, such as "/nothing", gets no bytes before the close.
        if (exchange.request.target == "/partial") {
            // Only 13 of the 100 promised bytes are sent.
            exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little");
        } else if (exchange.request.target == "/chunked") {
            // One whole chunk, but no zero-length chunk to mark the end, so the close comes in
            // mid-body even though the data so far is well formed.
            exchange.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
        }
        exchange.close();
    });
    auto client = make_client();

    auto nothing = run(client->send(testing::get(server.url("/nothing"))));
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().kind, ClientErrorKind::transport);
    EXPECT_THAT(nothing.error().message, HasSubstr("Server returned nothing"));

    for (const std::string path : {"/partial", "/chunked"}) {
        auto response = run(client->send(testing::get(server.url(path))));
        ASSERT_TRUE(response.ok()) << path << ": " << response.error().message;
        // The cut must surface here as an error. Returning the bytes that did arrive would pass
        // off a truncated body as a complete one.
        auto body = run(response->body.read_all());
        ASSERT_FALSE(body.ok()) << path;
        EXPECT_EQ(body.error().kind, ClientErrorKind::transport) << path;
        EXPECT_FALSE(body.error().message.empty());
    }
}

TEST(ClientFailures, RefusedConnection) {
    const vyk::testing::RefusingPort refusing;
    auto client = make_client();
    auto response = run(client->send(testing::get(refusing.url("/"))));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message, HasSubstr("Couldn't connect to server"));
}

TEST(ClientFailures, UntrustedCertificateIsRefused) {
    TestServer server([](Exchange& exchange) { exchange.write(answer(200, "OK", "secret")); },
                      testing::test_certificates().untrusted);
    auto client = make_client();
    auto response = run(client->send(testing::get(server.url("/"))));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, ClientErrorKind::transport);
    EXPECT_THAT(response.error().message, HasSubstr("certificate"));
    // Nothing recorded means the client stopped before any request reached the peer, not merely
    // that it threw the answer away.
    EXPECT_TRUE(server.received().empty());
}

// Other tests' clients accept this certificate, so what must fail here is the match between the
// address and the names in it.
TEST(ClientFailures, CertificateForAnotherNameIsRefused) {
    TestServer server([](Exchange& exchange) { exchange.write(answer(200, "OK", "")); },
                      testing::test_certificates().server);
    auto client = make_client();
    // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
    auto response = run(client->send(testing::get(server.url_on("127.0.0.2", "/"))));
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(server.received().empty());
}

TEST(ClientFailures, BodyLimit) {
    TestServer server(
        [](Exchange& exchange) { exchange.write(answer(200, "OK", std::string(100, 'x'))); });
    auto client = make_client();
    // The limit is inclusive: a 100-byte body fails at 99 and passes at 100.
    auto over = run(client->fetch(testing::get(server.url("/")), 99));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, ClientErrorKind::too_large);
    EXPECT_THAT(over.error().message, HasSubstr("99 bytes"));

    auto at = run(client->fetch(testing::get(server.url("/")), 100));
    ASSERT_TRUE(at.ok()) << at.error().message;
    EXPECT_EQ(at->body.size(), 100u);
}

// Member order matters. The landing URL is built from the target, and the origin's script reads
// that URL through the fixture, so both must be constructed before the origin; destruction runs in
// reverse and ends the origin first.
class ClientRedirects : public ::testing::Test {
  protected:
    // The target records what arrives; the origin sends everything to it.
    TestServer target{[](Exchange& exchange) { exchange.write(answer(200, "OK", "arrived")); }};
    std::string target_url = target.url_on("localhost", "/landing");
    TestServer origin{[this](Exchange& exchange) {
        // Points back at itself, so only the client's redirect limit can end it.
        if (exchange.request.target == "/loop") {
            exchange.write(answer(302, "Found", "", {{"Location", "/loop"}}));
        } else if (exchange.request.target == "/same-host") {
            // A relative Location, which keeps the follow-up request on the origin.
            exchange.write(answer(307, "Temporary Redirect", "", {{"Location", "/here"}}));
        } else if (exchange.request.target == "/here") {
            exchange.write(answer(200, "OK", "here"));
        } else {
            exchange.write(answer(302, "Found", "", {{"Location", target_url}}));
        }
    }};

    ClientRequest with_credentials(std::string path) {
        ClientRequest request = testing::get(origin.url(path));
        request.headers.add("Authorization", "Bearer secret-token");
        // A header that is no credential, to show that a change of host drops Authorization and
        // not every header.
        request.headers.add("X-Other", "kept");
        return request;
    }
};

TEST_F(ClientRedirects, CredentialsStayBehindWhenTheHostChanges) {
    auto client = make_client({.user_agent = "VYK-Desktop/1.0"});
    auto response = run(client->fetch(with_credentials("/away")));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "arrived");
    // The reported URL is the one that finally answered, not the one asked for.
    EXPECT_EQ(response->url, target_url);

    // at() throws when nothing arrived, which fails the test rather than reading past the end.
    const auto arrived = target.received().at(0);
    EXPECT_FALSE(arrived.header("Authorization").has_value());
    EXPECT_EQ(arrived.header("X-Other"), "kept");
    EXPECT_EQ(arrived.header("User-Agent"), "VYK-Desktop/1.0");
    // Shows the header did go out on the first hop, so its absence at the target comes from the
    // redirect.
    EXPECT_EQ(origin.received().at(0).header("Authorization"), "Bearer secret-token");
}

TEST_F(ClientRedirects, CredentialsFollowWhenAllowedOrOnTheSameHost) {
    auto allowed = make_client({.credentials_to_other_hosts = true});
    ASSERT_TRUE(run(allowed->fetch(with_credentials("/away"))).ok());
    EXPECT_EQ(target.received().at(0).header("Authorization"), "Bearer secret-token");

    auto client = make_client();
    auto same = run(client->fetch(with_credentials("/same-host")));
    ASSERT_TRUE(same.ok()) << same.error().message;
    EXPECT_EQ(same->body, "here");
    // The last request the origin saw is the follow-up to "/here", not the one that was
    // redirected. This client has default settings, so staying on the same host is enough to keep
    // the header.
    EXPECT_EQ(origin.received().back().header("Authorization"), "Bearer secret-token");
}

TEST_F(ClientRedirects, LimitOfRedirects) {
    auto client = make_client({.max_redirects = 3});
    auto looping = run(client->send(with_credentials("/loop")));
    ASSERT_FALSE(looping.ok());
    EXPECT_THAT(looping.error().message, HasSubstr("redirect"));
    // The first request plus three followed redirects makes four; the fourth answer redirects once
    // more and goes over the limit.
    EXPECT_EQ(origin.received().size(), 4u);

    // Without following, the redirect itself is the answer.
    auto not_following = make_client({.max_redirects = 0});
    // Zero differs from running out: past a limit of three the request fails, while here the 302
    // comes back as an ordinary result with its Location intact.
    auto response = run(not_following->fetch(with_credentials("/away")));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->headers.get("Location"), target_url);
    EXPECT_TRUE(target.received().empty());
}

}  // namespace
}  // namespace vyk::http
