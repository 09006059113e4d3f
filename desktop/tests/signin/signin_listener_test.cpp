/*
 * Drives the sign-in listener over real loopback sockets, with manual timers in place of the
 * clock. Starting a listener leaves a one-shot channel in the shared ProxyState; a wait takes the
 * receiving end, and the first proper redirect sends its outcome through the sending end. A wait
 * that receives an outcome also stops the listener, whereas a wait that times out leaves it
 * running until its own timer fires. The tests follow this path through success, error,
 * replacement and timeout, and check the page, the outcome and the log lines. The last one repeats
 * the sign-in through the command dispatcher.
 */
#include "signin/signin_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "support/command_harness.hpp"
#include "support/http_fetch.hpp"
#include "support/patience.hpp"
#include "support/scripted_endpoint.hpp"

namespace vyk::signin {
namespace {

using test_support::CommandHarness;
using test_support::finish;
using test_support::shown;
using ::testing::HasSubstr;
using ::testing::Not;

// The log target under which the expected lines must appear; a line with the same text under
// another target would not count.
constexpr std::string_view kTarget = "vyk_app::proxy::oauth_callback";
constexpr auto kFiveMinutes = std::chrono::seconds(300);

using WaitResult = Result<proxy::OAuthCallbackSuccess>;

// Folds both forms of a result into one string, so a single EXPECT_EQ checks success or failure
// and prints the whole outcome on a mismatch.
std::string shown_wait(const WaitResult& result) {
    return result.ok() ? "code=" + result->code + " state=" + result->state
                       : "error: " + result.error();
}

// Whether something accepts connections on the loopback port (IPv4 or IPv6).
bool accepts(unsigned short port, bool ipv6 = false) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    auto address =
        ipv6 ? boost::asio::ip::make_address("::1") : boost::asio::ip::make_address("127.0.0.1");
    socket.connect({address, port}, error);
    return !error;
}

using testing::eventually;

// Waits until the port stops accepting connections.
bool stops_accepting(unsigned short port) {
    return eventually([port] { return !accepts(port); });
}

// Holds one state and two separate timers, so that a test can let the wait expire while the
// listener lives on, or the other way round.
class OAuthListener : public ::testing::Test {
  protected:
    ~OAuthListener() override {
        // Ends whatever still sleeps, so no listener outlives its test.
        listener_timer->fire_all();
        wait_timer->fire_all();
    }

    // On failure this records the error and returns 0, so the test goes on without reading a value
    // that is not there.
    unsigned short start() {
        auto port = finish(start_oauth_listener(state, listener_timer));
        EXPECT_TRUE(port.ok()) << port.error();
        return port.ok() ? *port : 0;
    }

    // The wait blocks in finish, so it runs on another thread while the test sends requests or
    // moves the timers. A future from std::async also blocks in its destructor, so something has
    // to end the wait before the future goes out of scope.
    std::future<WaitResult> wait() {
        return std::async(std::launch::async,
                          [this] { return finish(wait_for_oauth_callback(*state, wait_timer)); });
    }

    static WaitResult outcome(std::future<WaitResult>& pending) {
        if (pending.wait_for(testing::kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            return fail("<pending>");
        }
        return pending.get();
    }

    static testing::FetchReply get(unsigned short port, std::string path,
                                   std::string method = "GET") {
        return testing::fetch(
            {method, "http://127.0.0.1:" + std::to_string(port) + path, {}, {}, false});
    }

    log::Capture capture;
    std::shared_ptr<proxy::ProxyState> state = std::make_shared<proxy::ProxyState>();
    std::shared_ptr<runtime::ManualSleeper> listener_timer =
        std::make_shared<runtime::ManualSleeper>();
    std::shared_ptr<runtime::ManualSleeper> wait_timer = std::make_shared<runtime::ManualSleeper>();
};

TEST_F(OAuthListener, ACodeReachesTheWaiterAndStopsTheListener) {
    unsigned short port = start();
    EXPECT_TRUE(
        capture.contains(log::Level::Info, kTarget,
                         "OAuth listener started on http://127.0.0.1:" + std::to_string(port)));
    auto pending = wait();
    // Once the wait sleeps on its timer it is known to be running, so the redirect below meets a
    // waiter and not an outcome stored in advance.
    ASSERT_TRUE(wait_timer->wait_for_pending(1));

    // The query is form-decoded: %2F becomes a slash and the plus sign a space, so the code
    // arrives as "SECRET-CODE/x y".
    auto reply = get(port, "/?code=SECRET-CODE%2Fx+y&state=STATE-1&session_state=ignored");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_THAT(reply.body, HasSubstr("Sign In Successful"));

    EXPECT_EQ(shown_wait(outcome(pending)), "code=SECRET-CODE/x y state=STATE-1");
    EXPECT_TRUE(stops_accepting(port));
    // The line about stopping may be written slightly after the port closes, so it is polled for
    // and not checked once.
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Info, kTarget,
                                "OAuth listener on port " + std::to_string(port) + " stopped");
    }));
    EXPECT_TRUE(
        capture.contains(log::Level::Info, kTarget, "OAuth callback received successfully"));
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, kTarget, "OAuth listener: shutdown signal received"));
    // Neither the code nor the state may reach the log. The part searched for is the same before
    // and after decoding, so either form would be caught.
    EXPECT_FALSE(capture.any_message_contains("SECRET-CODE"));
    EXPECT_FALSE(capture.any_message_contains("STATE-1"));
}

TEST_F(OAuthListener, EachKindOfRedirectGetsItsPageAndOutcome) {
    struct Case {
        std::string query;
        std::string page_text;
        std::string outcome;
        std::string error_line;  // empty: no ERROR line
    };
    // The rows fix the order of the checks. An error wins even when a code is present, and a
    // missing description becomes "Unknown error". A missing code is a failure that logs no ERROR
    // line, but an empty one, as in "?code=", counts as a success with an empty code.
    const Case cases[] = {
        {"?error=access_denied&error_description=User+cancelled&code=c", "<p>User cancelled</p>",
         "error: access_denied: User cancelled",
         "OAuth callback error: access_denied - User cancelled"},
        {"?error=access_denied", "<p>Unknown error</p>", "error: access_denied: Unknown error",
         "OAuth callback error: access_denied - Unknown error"},
        {"?error=x&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
         "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>", "error: x: <script>alert(1)</script>",
         "OAuth callback error: x - <script>alert(1)</script>"},
        {"", "<p>No authorization code received.</p>", "error: No authorization code in callback",
         ""},
        {"?state=s", "<p>No authorization code received.</p>",
         "error: No authorization code in callback", ""},
        {"?code=abc", "Sign In Successful", "code=abc state=", ""},
        {"?code=&state=", "Sign In Successful", "code= state=", ""},
    };
    for (const auto& c : cases) {
        // A capture for each row, so a line logged for an earlier row cannot satisfy this one.
        log::Capture seen;
        unsigned short port = start();
        auto pending = wait();
        auto reply = get(port, "/" + c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_THAT(reply.body, HasSubstr(c.page_text)) << c.query;
        // Checked for all rows; it matters for the one whose description decodes to a script
        // element, which the page must show only as escaped text.
        EXPECT_THAT(reply.body, Not(HasSubstr("<script>alert"))) << c.query;
        EXPECT_EQ(shown_wait(outcome(pending)), c.outcome) << c.query;
        if (!c.error_line.empty()) {
            EXPECT_TRUE(seen.contains(log::Level::Error, kTarget, c.error_line)) << c.query;
        }
        EXPECT_TRUE(stops_accepting(port)) << c.query;
    }
}

TEST_F(OAuthListener, OnlyTheRouteAnswersAndARepeatedKeyIsRefused) {
    unsigned short port = start();

    auto favicon = get(port, "/favicon.ico");
    EXPECT_EQ(favicon.status, 404);
    EXPECT_EQ(favicon.body, "");
    auto post = get(port, "/?code=x", "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "");
    // HEAD goes through the same query check as GET, so the repeated key is refused here too and
    // the channel stays unused.
    auto head = get(port, "/?code=x&code=y", "HEAD");
    EXPECT_EQ(head.status, 400);
    auto repeated = get(port, "/?code=x&code=y");
    EXPECT_EQ(repeated.status, 400);
    EXPECT_EQ(repeated.body, "Failed to deserialize query string: duplicate field `code`");
    EXPECT_EQ(repeated.header("content-type"), "text/plain; charset=utf-8");

    // None of them took the sender: a proper redirect still reaches the waiter.
    auto pending = wait();
    auto head_ok = get(port, "/?state=only", "HEAD");  // the no-code page, without its body
    EXPECT_EQ(head_ok.status, 200);
    EXPECT_EQ(head_ok.body, "");
    EXPECT_EQ(shown_wait(outcome(pending)), "error: No authorization code in callback");
}

TEST_F(OAuthListener, OnlyTheFirstRedirectIsPassedOn) {
    unsigned short port = start();
    // Before anyone waits: the first outcome stays in the channel, the second finds no sender.
    EXPECT_THAT(get(port, "/?code=first&state=s").body, HasSubstr("Sign In Successful"));
    // The second request still gets the page that fits its own query, although its outcome is
    // dropped. It can be answered at all because a redirect alone does not stop the listener.
    EXPECT_THAT(get(port, "/?error=late").body, HasSubstr("<p>Unknown error</p>"));
    auto pending = wait();
    EXPECT_EQ(shown_wait(outcome(pending)), "code=first state=s");
    EXPECT_TRUE(stops_accepting(port));

    // The receiver was taken: a second wait has nothing to wait for.
    auto again = wait();
    EXPECT_EQ(shown_wait(outcome(again)),
              "error: No OAuth listener active. Call start_oauth_listener first.");
}

TEST_F(OAuthListener, ANewListenerDisconnectsThePendingWaitAndStopsTheOldOne) {
    unsigned short first = start();
    auto pending = wait();
    // Without this, the wait might start only after the second listener had replaced the channel,
    // and would then take the new receiver instead of losing the old one.
    ASSERT_TRUE(wait_timer->wait_for_pending(1));
    // Starting again replaces the channel in the state. The old sender is dropped, which ends the
    // pending wait with the shutdown error, and the first listener is told to stop.
    unsigned short second = start();
    EXPECT_EQ(shown_wait(outcome(pending)),
              "error: OAuth listener was shut down before receiving callback.");
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Info, kTarget,
                                "OAuth listener on port " + std::to_string(first) + " stopped");
    }));
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, kTarget, "OAuth listener: shutdown signal received"));

    // The replacement has its own channel, so a new wait succeeds although the earlier one was cut
    // off.
    auto next = wait();
    EXPECT_THAT(get(second, "/?code=new").body, HasSubstr("Sign In Successful"));
    EXPECT_EQ(shown_wait(outcome(next)), "code=new state=");
}

TEST_F(OAuthListener, TheWaitAndTheListenerEachTimeOutAfterFiveMinutes) {
    unsigned short port = start();
    auto pending = wait();
    // The sleep must be registered before time moves, or the five minutes would be counted from a
    // later moment.
    ASSERT_TRUE(wait_timer->wait_for_pending(1));
    wait_timer->advance(kFiveMinutes - std::chrono::seconds(1));
    // At 299 of 300 seconds the wait must still be pending. The 100 ms are real time, giving a
    // wait that ended too early a chance to show it.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    wait_timer->advance(std::chrono::seconds(1));
    EXPECT_EQ(shown_wait(outcome(pending)),
              "error: Authentication timed out (5 minutes). Please try again.");

    // The listener runs on until its own timer ends it; the late redirect goes nowhere.
    EXPECT_TRUE(accepts(port));
    // The page reports success although nobody receives the code: the page depends on the query
    // alone, not on whether the outcome was delivered.
    EXPECT_THAT(get(port, "/?code=late").body, HasSubstr("Sign In Successful"));
    ASSERT_TRUE(listener_timer->wait_for_pending(1));
    // The listener's timer was untouched by the advances above, so it counts its own 299 seconds
    // plus 1.
    listener_timer->advance(kFiveMinutes - std::chrono::seconds(1));
    EXPECT_TRUE(accepts(port));
    listener_timer->advance(std::chrono::seconds(1));
    EXPECT_TRUE(stops_accepting(port));
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Info, kTarget,
                                "OAuth listener on port " + std::to_string(port) + " stopped");
    }));
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, kTarget, "OAuth listener: 5-minute timeout reached"));
}

TEST_F(OAuthListener, ListensOnTheIpv4LoopbackOnly) {
    unsigned short port = start();
    EXPECT_TRUE(accepts(port));
    // A client that tries only ::1 is refused; a browser sent to localhost has to reach the IPv4
    // address.
    EXPECT_FALSE(accepts(port, /*ipv6=*/true));
}

TEST_F(OAuthListener, WaitingWithoutAListenerIsRefused) {
    auto pending = wait();
    EXPECT_EQ(shown_wait(outcome(pending)),
              "error: No OAuth listener active. Call start_oauth_listener first.");
}

TEST(OAuthCommands, TheSignInThroughTheDispatcher) {
    CommandHarness harness;
    EXPECT_EQ(shown(harness.call("wait_for_oauth_callback")),
              "error: No OAuth listener active. Call start_oauth_listener first.");
    // The unknown argument must not make the command fail.
    auto port = harness.call("start_oauth_listener", "{\"ignored\":1}");
    ASSERT_TRUE(port.ok()) << port.error();
    auto number = nlohmann::json::parse(*port);
    // The answer is JSON text holding a bare number, not an object, so the port is read from the
    // root value.
    ASSERT_TRUE(number.is_number_unsigned()) << *port;
    auto listening = number.get<unsigned short>();

    // Uses start and not call, because the answer comes only after the redirect below; call would
    // block this thread before it could send it.
    auto pending = harness.start("wait_for_oauth_callback");
    // Other commands answer at once meanwhile.
    EXPECT_EQ(shown(harness.call("get_pending_pairings")), "[]");
    auto reply =
        testing::fetch({"GET",
                        "http://127.0.0.1:" + std::to_string(listening) + "/?state=st&code=cd",
                        {},
                        {},
                        false});
    EXPECT_EQ(reply.status, 200);
    // The query gives state before code, yet the answer lists code first, so its order comes from
    // the result and not from the request.
    EXPECT_EQ(shown(CommandHarness::wait(pending)), R"({"code":"cd","state":"st"})");
    EXPECT_TRUE(stops_accepting(listening));
}

}  // namespace
}  // namespace vyk::signin
