/*
 * Serves the asset table over HTTP. Two GET routes share one handler, which turns the asset
 * server's answer for the request path into a response, and a separate layer compares the Host
 * header before it passes a request on. The handler holds only a pointer to the context, so the
 * context must outlive the requests served.
 */
#include "page_routes.hpp"

#include <memory>

#include "framework/asset_server.hpp"

namespace vyk::test_host {

namespace {

http::Response page_file(const framework::Context& context, std::string_view path) {
    static const framework::AssetTable kNoAssets{};
    const auto answer =
        framework::serve_asset(context.assets ? *context.assets : kNoAssets, context.csp, path);
    http::Response response{answer.status, {}, answer.body};
    // Copied first, so that the no-store below is set last, after any cache-control in the answer.
    for (const auto& [name, value] : answer.headers) {
        response.headers.set(name, value);
    }
    // Every load asks again, so each one draws its own nonce.
    response.headers.set("cache-control", "no-store");
    return response;
}

}  // namespace

void add_page_routes(http::Router& router, const framework::Context& context) {
    const framework::Context* served = &context;
    auto handler = [served](http::Request& request) -> runtime::Task<http::Response> {
        co_return page_file(*served, request.path());
    };
    router.route("/", {"GET"}, handler);
    router.route("/*path", {"GET"}, handler);
}

http::Layer own_host_layer(std::string own_host) {
    auto expected = std::make_shared<const std::string>(std::move(own_host));
    return [expected](http::Request& request,
                      const http::Next& next) -> runtime::Task<http::Response> {
        const auto host = request.header("host");
        if (!host || *host != *expected) {
            co_return http::Response::text(421, "This host answers only " + *expected);
        }
        co_return co_await next(request);
    };
}

}  // namespace vyk::test_host
