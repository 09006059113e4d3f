/*
 * Sends a request through nested layers to a table that picks a handler by path, then by method.
 * The innermost link of the chain calls the table's dispatch, which returns the handler's task or
 * its own 404 or 405 answer. Router and that link share one table, so routes added after a layer
 * are still found. Registration takes no lock and may move stored handlers, so it must be finished
 * before requests run.
 */
#include "http/server/router.hpp"

#include <algorithm>

namespace vyk::http {

class Router::RouteTable {
  public:
    void add(const std::string& pattern, const std::vector<std::string>& methods,
             const Handler& handler) {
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
            // push_back may have reallocated the vector, so the iterator is taken afresh.
            existing = std::prev(routes_.end());
        }
        for (const auto& method : methods) {
            existing->methods.push_back(MethodHandler{method, handler});
        }
    }

    // Not a coroutine: a matched request goes straight to its handler's task.
    runtime::Task<Response> dispatch(Request& request) const {
        const Route* route = match(request.path());
        if (route == nullptr) {
            return answer(Response::empty(404));
        }
        const MethodHandler* chosen = route->find(request.method());
        if (chosen == nullptr && request.method() == "HEAD") {
            chosen = route->find("GET");
        }
        if (chosen == nullptr) {
            return answer(method_not_allowed(*route));
        }
        if (!route->wildcard.empty()) {
            request.set_param(route->wildcard,
                              std::string(request.path().substr(route->path.size())));
        }
        return chosen->handler(request);
    }

  private:
    struct MethodHandler {
        std::string method;
        Handler handler;
    };
    struct Route {
        std::string path;      // exact path, or the prefix of a wildcard ("/api/")
        std::string wildcard;  // the name after "*", empty for an exact route
        std::vector<MethodHandler> methods;

        // The first entry wins, so registering a method twice for a route leaves the earlier
        // handler in effect.
        const MethodHandler* find(std::string_view method) const {
            for (const auto& entry : methods) {
                if (entry.method == method) {
                    return &entry;
                }
            }
            return nullptr;
        }
    };

    // Taking the response by value lets the coroutine frame own it; dispatch's local would be gone
    // by the time a suspended task resumed.
    static runtime::Task<Response> answer(Response response) { co_return response; }

    static Response method_not_allowed(const Route& route) {
        std::string allow;
        for (const auto& entry : route.methods) {
            allow += allow.empty() ? "" : ",";
            allow += entry.method;
            // HEAD is listed where GET would answer it: handlers for GET and POST give
            // "GET,HEAD,POST".
            if (entry.method == "GET" && !route.find("HEAD")) {
                allow += ",HEAD";
            }
        }
        Response refusal = Response::empty(405);
        refusal.headers.set("allow", std::move(allow));
        return refusal;
    }

    const Route* match(std::string_view path) const {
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

    std::vector<Route> routes_;
};

runtime::Task<Response> answer_with(Response response) {
    co_return response;
}

// The chain's first link copies routes_, which is why routes_ must be declared before chain_.
Router::Router()
    : routes_(std::make_shared<RouteTable>()),
      chain_([routes = routes_](Request& request) { return routes->dispatch(request); }) {}

Router& Router::route(const std::string& pattern, const std::vector<std::string>& methods,
                      Handler handler) {
    routes_->add(pattern, methods, handler);
    return *this;
}

// The old chain is moved into the new closure before the assignment replaces it. Adding A and then
// B runs B, A, then the routes.
Router& Router::layer(Layer layer) {
    // The layer keeps a reference to `next` while it runs; both live in the new link, which
    // stays where it is once the router is built.
    chain_ = [layer = std::move(layer), next = std::move(chain_)](Request& request) {
        return layer(request, next);
    };
    return *this;
}

}  // namespace vyk::http
