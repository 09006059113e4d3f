/*
 * Prepares the joined field values once, when the layer is built, and shares them read-only
 * between requests. OPTIONS ends here without calling next; any other request runs the inner
 * handler first and then gets the origin fields added to its answer.
 */
#include "http/server/cors.hpp"

#include <memory>

namespace vyk::http {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) {
            joined += separator;
        }
        joined += part;
    }
    return joined;
}

struct Prepared {
    std::function<bool(std::string_view)> allow_origin;
    std::string methods;
    std::string headers;
    std::string vary;
};

void add_origin_headers(const Prepared& cors, const Request& request, Response& response) {
    // An empty allow_origin function admits no origin; calling it untested would throw.
    if (auto origin = request.header("origin");
        origin && cors.allow_origin && cors.allow_origin(*origin)) {
        response.headers.set("access-control-allow-origin", std::string(*origin));
    }
    // Set for refused origins too, so a cache does not reuse that answer for an admitted one.
    response.headers.set("vary", cors.vary);
}

}  // namespace

Layer cors_layer(CorsConfig config) {
    auto cors = std::make_shared<const Prepared>(
        Prepared{std::move(config.allow_origin), join(config.allow_methods, ","),
                 join(config.allow_headers, ","), join(config.vary, ", ")});
    // The coroutine reads cors through the lambda object, so the layer must outlive every call in
    // progress.
    return [cors](Request& request, const Next& next) -> runtime::Task<Response> {
        if (request.method() == "OPTIONS") {
            Response preflight = Response::empty(200);
            add_origin_headers(*cors, request, preflight);
            preflight.headers.set("access-control-allow-methods", cors->methods);
            preflight.headers.set("access-control-allow-headers", cors->headers);
            co_return preflight;
        }
        Response response = co_await next(request);
        add_origin_headers(*cors, request, response);
        co_return response;
    };
}

}  // namespace vyk::http
