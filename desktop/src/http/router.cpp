#include "http/router.hpp"

#include <algorithm>

namespace vyk::http {

Router& Router::route(const std::string& pattern, const std::vector<std::string>& methods,
                      Handler handler) {
    std::string path = pattern;
    std::string wildcard;
    if (auto star = pattern.find("/*"); star != std::string::npos) {
        path = pattern.substr(0, star + 1);
        wildcard = pattern.substr(star + 2);
    }
    auto existing = std::find_if(routes_.begin(), routes_.end(), [&](const Route& route) {
        return route.path == path && route.wildcard == wildcard;
    });
    if (existing == routes_.end()) {
        routes_.push_back(Route{path, wildcard, {}});
        existing = std::prev(routes_.end());
    }
    for (const auto& method : methods) {
        existing->methods.push_back(MethodHandler{method, handler});
    }
    return *this;
}

Router& Router::layer(Layer layer) {
    layers_.push_back(std::move(layer));
    return *this;
}

runtime::Task<Response> Router::handle(Request& request) const {
    co_return co_await call_layer(layers_.size(), request);
}

runtime::Task<Response> Router::call_layer(std::size_t depth, Request& request) const {
    if (depth == 0) {
        co_return co_await dispatch(request);
    }
    Next next = [this, depth](Request& inner) { return call_layer(depth - 1, inner); };
    co_return co_await layers_[depth - 1](request, next);
}

const Router::Route* Router::match(std::string_view path) const {
    for (const auto& route : routes_) {
        if (route.wildcard.empty() && route.path == path) {
            return &route;
        }
    }
    for (const auto& route : routes_) {
        if (!route.wildcard.empty() && path.size() > route.path.size() &&
            path.starts_with(route.path)) {
            return &route;
        }
    }
    return nullptr;
}

runtime::Task<Response> Router::dispatch(Request& request) const {
    const Route* route = match(request.path());
    if (route == nullptr) {
        co_return Response::empty(404);
    }
    const auto find = [&](std::string_view method) -> const MethodHandler* {
        for (const auto& entry : route->methods) {
            if (entry.method == method) {
                return &entry;
            }
        }
        return nullptr;
    };
    const MethodHandler* chosen = find(request.method());
    if (chosen == nullptr && request.method() == "HEAD") {
        chosen = find("GET");
    }
    if (chosen == nullptr) {
        std::string allow;
        for (const auto& entry : route->methods) {
            allow += allow.empty() ? "" : ",";
            allow += entry.method;
            if (entry.method == "GET" && !find("HEAD")) {
                allow += ",HEAD";
            }
        }
        Response refusal = Response::empty(405);
        refusal.headers.set("allow", std::move(allow));
        co_return refusal;
    }
    if (!route->wildcard.empty()) {
        request.set_param(route->wildcard, std::string(request.path().substr(route->path.size())));
    }
    co_return co_await chosen->handler(request);
}

}  // namespace vyk::http
