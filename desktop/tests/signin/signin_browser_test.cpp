// The loopback redirect as a real browser makes it: headless Chromium opens a page of the
// test, which redirects to http://localhost:{port}/ the way the identity provider does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy/state.hpp"
#include "signin/signin_listener.hpp"
#include "support/patience.hpp"
#include "support/scripted_endpoint.hpp"

// POSIX leaves this variable for the program to declare. It is handed to posix_spawn so that
// Chromium starts with the test's own environment.
extern char** environ;

namespace vyk::signin {
namespace {

using test_support::finish;
using test_support::Scripted;
using test_support::ScriptedEndpoint;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kChromium = "/usr/bin/chromium";

// Loads the URL in a fresh headless Chromium and returns the DOM of the page it ends on.
std::string browse(const std::string& url) {
    // mkdtemp overwrites the six X characters in place, so the pattern has to live in a writable
    // string. A new directory for each call means no cookies, cache or profile lock carry over
    // from one run to the next.
    std::string pattern = (std::filesystem::temp_directory_path() / "vyk-chromium-XXXXXX").string();
    std::filesystem::path profile = mkdtemp(pattern.data());
    std::filesystem::path dom = profile / "dom.html";
    std::string profile_arg = "--user-data-dir=" + profile.string();
    // The array ends with nullptr, as posix_spawn requires. It only borrows the text of
    // profile_arg and url, so both must stay alive until the spawn has returned.
    const char* argv[] = {kChromium,
                          "--headless",
                          "--no-sandbox",
                          "--disable-gpu",
                          "--disable-quic",
                          "--no-first-run",
                          "--disable-background-networking",
                          "--disable-component-update",
                          "--disable-sync",
                          profile_arg.c_str(),
                          "--dump-dom",
                          url.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dumped DOM comes out on descriptor 1. Sending it to a file instead of a pipe means the
    // parent need not drain it while polling, so a large page cannot block the browser.
    posix_spawn_file_actions_addopen(&actions, 1, dom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    int spawned =
        posix_spawn(&child, kChromium, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    if (spawned == 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the browser runs and its pid once it has exited, so
        // the loop polls every 50 ms and can still enforce the 60-second deadline.
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the browser did not finish";
                kill(child, SIGKILL);
                // The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
                // The DOM file is still read afterwards, and whatever it holds is returned.
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(dom);
        text.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        ADD_FAILURE() << "could not start " << kChromium;
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test.
    std::filesystem::remove_all(profile, ignored);
    return text;
}

// Runs the real listener and the real wait, but on manual timers, so neither times out while a
// slow browser starts. The provider is a scripted HTTP endpoint whose only job here is to send the
// redirect.
class OAuthBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kChromium, X_OK) != 0) {
            // A skip in SetUp also keeps the test body from running, so a machine without the
            // browser reports a skip and not a failure.
            GTEST_SKIP() << kChromium << " is not installed";
        }
    }
    ~OAuthBrowser() override {
        // Ends the sleeps that are still pending, so that a listener left running by a test stops
        // with its fixture.
        listener_timer->fire_all();
        wait_timer->fire_all();
    }

    // Starts a listener and a wait, lets the browser follow the provider's redirect with the
    // query, and returns the page the browser shows and what the wait ended with.
    std::pair<std::string, std::string> sign_in(const std::string& query) {
        auto port = finish(start_oauth_listener(state, listener_timer));
        EXPECT_TRUE(port.ok());
        // The wait blocks in finish, so it gets its own thread while this one drives the browser.
        auto pending = std::async(std::launch::async, [this] {
            return finish(wait_for_oauth_callback(*state, wait_timer));
        });
        provider.answer(Scripted{
            302, {{"Location", "http://localhost:" + std::to_string(*port) + "/" + query}}, ""});
        std::string page = browse(provider.url("/authorize"));
        if (pending.wait_for(testing::kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            return {page, "<pending>"};
        }
        auto outcome = pending.get();
        // Code and state are joined with a bar so that one comparison covers both, as in "abc|s".
        // A failed wait gives its error text alone.
        return {page, outcome.ok() ? outcome->code + "|" + outcome->state : outcome.error()};
    }

    ScriptedEndpoint provider;
    std::shared_ptr<proxy::ProxyState> state = std::make_shared<proxy::ProxyState>();
    std::shared_ptr<runtime::ManualSleeper> listener_timer =
        std::make_shared<runtime::ManualSleeper>();
    std::shared_ptr<runtime::ManualSleeper> wait_timer = std::make_shared<runtime::ManualSleeper>();
};

TEST_F(OAuthBrowser, TheRedirectDeliversTheCodeAndShowsTheSuccessPage) {
    // The state arrives as st%3D1 and must come out decoded as st=1, while the dot, hyphen and
    // underscore of the code pass unchanged. The session_state key is not one the wait reports.
    auto [page, outcome] = sign_in("?code=0.AXkA-code_123&state=st%3D1&session_state=s");
    EXPECT_EQ(outcome, "0.AXkA-code_123|st=1");
    EXPECT_THAT(page, HasSubstr("<title>Sign In Successful</title>"));
    EXPECT_THAT(page, HasSubstr("You can close this tab and return to the app."));
    EXPECT_EQ(provider.received().size(), 1u);
}

TEST_F(OAuthBrowser, MarkupInTheDescriptionIsShownAsText) {
    auto [page, outcome] =
        sign_in("?error=access_denied&error_description=%3Cb%20id%3Dinjected%3Ebold%3C%2Fb%3E");
    EXPECT_EQ(outcome, "access_denied: <b id=injected>bold</b>");
    EXPECT_THAT(page, HasSubstr("<title>Sign In Failed</title>"));
    EXPECT_THAT(page, HasSubstr("&lt;b id=injected&gt;bold&lt;/b&gt;"));
    // The DOM is written out again by the browser, so text keeps its &lt; while a real element
    // would appear as <b id="injected">. The absence of "<b id" therefore shows that no element
    // was created.
    EXPECT_THAT(page, Not(HasSubstr("<b id")));
}

}  // namespace
}  // namespace vyk::signin
