/*
 * Receives the browser's sign-in redirect on a loopback port and passes its outcome to a waiting
 * task. start_oauth_listener replaces an earlier listener, stores both ends of a one-shot callback
 * channel and a shutdown sender in ProxyState, and spawns the serving task. A request on "/" goes
 * through answer_redirect to oauth_callback_handler, which sends a success or a failure into the
 * channel before it builds the page. wait_for_oauth_callback takes the receiver, so it has to run
 * after the start, and it ends with the outcome or its own time-out.
 */
#include "signin/signin_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "http/json/query.hpp"
#include "http/server/server.hpp"
#include "logging/log.hpp"
#include "proxy/state.hpp"
#include "runtime/oneshot.hpp"
#include "signin/signin_pages.hpp"

namespace vyk::signin {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "vyk_app::proxy::oauth_callback";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

http::Response html_page(std::string page) {
    http::Response response{200, {}, std::move(page)};
    response.headers.set("content-type", kHtmlType);
    return response;
}

runtime::Task<void> oauth_shutdown_signal(runtime::OneShotReceiver<void> shutdown,
                                          std::shared_ptr<runtime::Sleeper> sleeper) {
    using namespace asio::experimental::awaitable_operators;
    // Completing this task is what tells serve_until to stop. Whichever side finishes first, the
    // operator cancels the other, so neither a sleep nor a receive is left behind.
    auto first = co_await (shutdown.receive() || sleeper->sleep_for(kOAuthListenerLifetime));
    if (first.index() == 0) {
        log::debug(kTarget, "OAuth listener: shutdown signal received");
    } else {
        log::debug(kTarget, "OAuth listener: 5-minute timeout reached");
    }
}

// The parameters are taken by value because the task runs on after start_oauth_listener has
// returned. It is spawned detached, so the log is the place where a serving error shows up.
runtime::Task<void> oauth_listener_task(http::Listener listener,
                                        std::shared_ptr<const http::Router> router,
                                        runtime::OneShotReceiver<void> shutdown, std::uint16_t port,
                                        std::shared_ptr<runtime::Sleeper> sleeper) {
    Result<void> served =
        co_await http::serve_until(std::move(listener), std::move(router),
                                   oauth_shutdown_signal(std::move(shutdown), std::move(sleeper)));
    if (!served) {
        log::error(kTarget, "OAuth listener error: {}", served.error());
    }
    log::info(kTarget, "OAuth listener on port {} stopped", port);
}

// `target` is a copy and `state` a shared owner; both stay in the coroutine frame while
// oauth_callback_handler works with a plain reference.
runtime::Task<http::Response> answer_redirect(std::shared_ptr<proxy::ProxyState> state,
                                              std::string target) {
    auto params = http::read_query_of_target<OAuthCallbackParams>(target);
    if (!params) {
        // A query that cannot be read is answered to the browser alone; nothing is sent to the
        // waiter, which goes on waiting.
        co_return http::Response::text(params.error().status, params.error().text);
    }
    co_return co_await oauth_callback_handler(*state, std::move(*params));
}

}  // namespace

runtime::Task<http::Response> oauth_callback_handler(proxy::ProxyState& state,
                                                     OAuthCallbackParams params) {
    // The error is looked at before the code, so a redirect with both counts as failed. With error
    // "access_denied" and no description, the waiter gets "access_denied: Unknown error" and the
    // page shows "Unknown error".
    if (params.error) {
        std::string description = params.error_description.value_or("Unknown error");
        log::error(kTarget, "OAuth callback error: {} - {}", *params.error, description);
        co_await state.send_oauth_callback(
            proxy::OAuthCallbackResult::failure(fmt::format("{}: {}", *params.error, description)));
        co_return html_page(oauth_failure_page(description));
    }
    if (params.code) {
        log::info(kTarget, "OAuth callback received successfully");
        // A missing state goes on as an empty string and does not turn the success into a failure.
        co_await state.send_oauth_callback(proxy::OAuthCallbackResult::success(
            std::move(*params.code), std::move(params.state).value_or("")));
        co_return html_page(oauth_success_page());
    }
    // Sent as a failure too, so that the waiter can end now and not at its time-out.
    co_await state.send_oauth_callback(
        proxy::OAuthCallbackResult::failure("No authorization code in callback"));
    co_return html_page(oauth_no_code_page());
}

std::shared_ptr<const http::Router> oauth_router(std::shared_ptr<proxy::ProxyState> state) {
    auto router = std::make_shared<http::Router>();
    // The handler's task owns what it needs: it may outlive the call that started it.
    router->route("/", {"GET"}, [state](http::Request& request) {
        return answer_redirect(state, request.target());
    });
    return router;
}

runtime::Task<Result<std::uint16_t>> start_oauth_listener(
    std::shared_ptr<proxy::ProxyState> state, std::shared_ptr<runtime::Sleeper> sleeper) {
    // Each step takes one field's lock alone and lets it go before the next.
    co_await state->stop_oauth_listener();
    // Has to come before the new sender is stored below, or it would drop that one.
    co_await state->drop_oauth_callback_sender();

    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free port, which is why the number is read back from the bound
    // socket.
    auto listener = http::bind_listener(executor, "127.0.0.1:0");
    if (!listener) {
        co_return fail(fmt::format("Failed to bind listener: {}", listener.error()));
    }
    boost::system::error_code error;
    auto local = listener->local_endpoint(error);
    if (error) {
        co_return fail(fmt::format("Failed to get port: {}", error.message()));
    }
    const std::uint16_t port = local.port();

    auto [callback_sender, callback_receiver] = runtime::make_oneshot<proxy::OAuthCallbackResult>();
    auto [shutdown_sender, shutdown_receiver] = runtime::make_oneshot<void>();
    // Both senders are stored before the serving task is spawned, so that even an early redirect
    // finds its channel.
    co_await state->store_oauth_callback_sender(std::move(callback_sender));
    co_await state->store_oauth_shutdown_sender(std::move(shutdown_sender));

    asio::co_spawn(executor,
                   oauth_listener_task(std::move(*listener), oauth_router(state),
                                       std::move(shutdown_receiver), port, std::move(sleeper)),
                   asio::detached);
    log::info(kTarget, "OAuth listener started on http://127.0.0.1:{}", port);

    // Stored before the port is returned, so a caller that awaits the port first can go on to
    // wait_for_oauth_callback.
    co_await state->store_oauth_callback_receiver(std::move(callback_receiver));
    co_return port;
}

runtime::Task<Result<proxy::OAuthCallbackSuccess>> wait_for_oauth_callback(
    proxy::ProxyState& state, std::shared_ptr<runtime::Sleeper> sleeper) {
    std::optional<runtime::OneShotReceiver<proxy::OAuthCallbackResult>> receiver =
        co_await state.take_oauth_callback_receiver();
    if (!receiver) {
        co_return fail("No OAuth listener active. Call start_oauth_listener first.");
    }

    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (receiver->receive() || sleeper->sleep_for(kOAuthWaitLimit));
    if (first.index() == 1) {
        // The listener runs on until its own timer ends it.
        co_return fail("Authentication timed out (5 minutes). Please try again.");
    }
    // Empty when the receive ended without an outcome, which is a different case from a failure
    // reported by the redirect.
    std::optional<proxy::OAuthCallbackResult> outcome = std::move(std::get<0>(first));
    if (!outcome) {
        co_return fail("OAuth listener was shut down before receiving callback.");
    }
    // The outcome is in, be it a success or an error, so the listener need not live out its 300 s.
    co_await state.stop_oauth_listener();
    if (!outcome->ok()) {
        co_return fail(outcome->error());
    }
    co_return outcome->value();
}

}  // namespace vyk::signin
