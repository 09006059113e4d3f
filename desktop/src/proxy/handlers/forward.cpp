/*
 * Repeats an allowed request towards the Korva server and relays the reply. The checks run in a
 * fixed order: route, credentials, body size, method, client; the first to fail answers in plain
 * text and nothing is sent. After that the headers and body are added, the request is sent, and
 * the reply is read whole before the app's answer is built. Of the app's own headers only the
 * content type travels on; x-app-id serves just to record activity.
 */
#include "proxy/handlers/forward.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "http/client/client_reason_phrase.hpp"
#include "http/message/status.hpp"
#include "http/message/visible_ascii.hpp"
#include "korva/api_request.hpp"
#include "korva/clients.hpp"
#include "korva/url.hpp"
#include "logging/log.hpp"
#include "runtime/utf8.hpp"

namespace vyk::proxy {

namespace {

constexpr const char* kTarget = "vyk_app::proxy::handlers::proxy";
// Counted in bytes, so the cut can split a multi-byte character; the preview therefore goes
// through utf8_lossy before it is logged.
constexpr std::size_t kHtmlPreviewBytes = 500;

// A missing header and one with other than visible ASCII look the same to the caller: both give
// nothing. The value is returned as a copy, so it does not depend on the headers staying alive.
std::optional<std::string> visible_header(const http::Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    if (!value || !http::is_visible_ascii(*value)) {
        return std::nullopt;
    }
    return std::string(*value);
}

// The comparison is case-sensitive, and HEAD and OPTIONS are not in the list, so they end in 405.
bool is_forwarded_method(std::string_view method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE" ||
           method == "PATCH";
}

// DELETE is forwarded but is missing here, so a body that came with it is not sent on.
bool sends_body(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Fractions are cut off, so 1.9 seconds after the epoch gives "1". A clock set before 1970 gives
// "0" instead of a negative number.
std::string unix_seconds_text(const runtime::Clock& clock) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return "0";
    }
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// What a forwarded request carries besides the bearer token, once the app's body was read:
// JSON asked for, the time it was sent, and for POST, PUT and PATCH the app's content type and
// body, which is handed on without a copy.
void add_forwarded_parts(http::ClientRequest& upstream, http::Request& request,
                         const runtime::Clock& clock) {
    upstream.headers.add("Accept", "application/json");
    upstream.headers.add("X-Request-Timestamp", unix_seconds_text(clock));
    if (sends_body(request.method())) {
        upstream.headers.add(
            "Content-Type",
            visible_header(request.headers(), "content-type").value_or(http::kJsonType));
        // Moves the body out of the request, so it must have been read before, and the request no
        // longer holds it afterwards.
        std::string body = request.take_body();
        // An empty body leaves the upstream body unset, though the content type has been added
        // already.
        if (!body.empty()) {
            upstream.body = std::move(body);
        }
    }
}

// The app's answer from the Korva server's: its status, content type and body, unless the
// body cannot be read or is a web page instead of the API's JSON.
runtime::Task<http::Response> build_answer_from_upstream(http::ClientResponse response) {
    const int status = response.status;
    // A missing or unusable type counts as JSON. The same value decides the web page test below
    // and is what the app receives.
    const std::string answer_type =
        visible_header(response.headers, "content-type").value_or(http::kJsonType);
    log::debug(kTarget, "Korva response received: {} headers", response.headers.size());

    // The body is collected in full before any answer exists, so a connection that breaks halfway
    // can still be turned into a 502.
    auto answer_body = co_await response.body.read_all();
    if (!answer_body) {
        log::error(kTarget, "Failed to read korva response: {}", answer_body.error().message);
        co_return http::Response::text(502, "Failed to read korva response");
    }

    log::info(kTarget, "Proxy response: {} ({} bytes, content-type: {})",
              http::status_with_reason(status), answer_body->size(), answer_type);

    // Searched for rather than compared, because parameters may follow, as in "text/html;
    // charset=utf-8". The status plays no part: a 404 page in HTML becomes a 502 too.
    if (answer_type.find("text/html") != std::string::npos) {
        const std::string_view page(*answer_body);
        log::error(kTarget,
                   "Korva returned HTML instead of JSON! This likely means the API URL is wrong or "
                   "hitting a frontend server. Preview: {}",
                   runtime::utf8_lossy(page.substr(0, std::min(page.size(), kHtmlPreviewBytes))));
        co_return http::Response::text(502,
                                       "Korva API returned HTML instead of JSON. Check if the "
                                       "korva URL points to the API server, not the frontend.");
    }

    http::Response answer;
    // Error statuses are relayed with their body like any other; 500 stands in only where
    // relayable_status yields nothing.
    answer.status = http::relayable_status(status).value_or(500);
    answer.headers.set("content-type", answer_type);
    answer.body = std::move(*answer_body);
    co_return answer;
}

}  // namespace

runtime::Task<http::Response> proxy_request(std::shared_ptr<ProxyState> state,
                                            http::Request& request) {
    co_return co_await proxy_request_with(std::move(state), korva::proxy_http_client(), request);
}

// Both the request and the client holder are used across suspension points and must stay alive
// until the task ends.
runtime::Task<http::Response> proxy_request_with(std::shared_ptr<ProxyState> state,
                                                 http::SharedClient& shared_client,
                                                 http::Request& request) {
    const std::string method = request.method();
    const std::string path(request.path());
    const std::optional<std::string_view> query = request.query();
    // A query that is present but empty still keeps its question mark, so the server gets the
    // target in the form the app used.
    const std::string path_and_query = query ? path + "?" + std::string(*query) : path;
    log::info(kTarget, "Proxy request: {} {}", method, path_and_query);

    // Tested on the path without the query, and before activity is recorded or credentials are
    // read, so a blocked route touches neither.
    if (!is_route_allowed(path)) {
        log::warn(kTarget, "Blocked disallowed route: {}", path);
        co_return http::Response::text(403, "Route not allowed");
    }

    // Recorded as soon as the route is allowed, so a request that later fails for lack of
    // credentials counts as activity too. Without a usable header this step is skipped.
    if (auto app_id = visible_header(request.headers(), "x-app-id")) {
        co_await state->record_activity(std::move(*app_id));
    }

    ServerCredentials credentials = co_await state->read_server_credentials();
    // Token and URL are tested apart so that the app and the log learn which one is missing.
    if (!credentials.token) {
        log::error(kTarget, "Korva access token not configured");
        co_return http::Response::text(503, "Native app not authenticated with korva server");
    }
    if (!credentials.base_url) {
        log::error(kTarget, "Korva base URL not configured");
        co_return http::Response::text(503, "Korva URL not configured");
    }

    http::ClientRequest upstream =
        korva::api_request(method, *credentials.base_url, path_and_query, *credentials.token);
    // A base URL may carry a user name and password; those stay out of the log.
    const std::string logged_url = korva::url_for_log(upstream.url);
    log::info(kTarget, "Proxying to: {}", logged_url);

    // The size limit holds for any method, because the method is tested only afterwards: an
    // oversized OPTIONS request gets 413, not 405. Reading here is also what lets
    // add_forwarded_parts take the body.
    const http::BodyResult body = co_await request.read_body(state->max_body_size);
    if (!body) {
        co_return http::Response::text(413, "Request body too large");
    }

    if (!is_forwarded_method(method)) {
        co_return http::Response::text(405, "Method not allowed");
    }

    auto client = shared_client.get();
    if (!client) {
        log::error(kTarget, "Failed to create HTTP client: {}", client.error());
        co_return http::Response::text(500, "Failed to create HTTP client");
    }

    // Left until just before sending, so that the timestamp is close to the moment the request
    // goes out.
    add_forwarded_parts(upstream, request, *state->clock());
    log::info(kTarget, "Forwarding authenticated request: {} {}", method, logged_url);
    auto response = co_await (*client)->send(std::move(upstream));
    if (!response) {
        log::error(kTarget, "Proxy request failed: {}", response.error().message);
        co_return http::Response::text(502, "Failed to reach korva API");
    }
    co_return co_await build_answer_from_upstream(std::move(response).value());
}

}  // namespace vyk::proxy
