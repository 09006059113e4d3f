#pragma once
// Routes and layers. A route is an exact path ("/health") or a wildcard ("/api/*path": every
// path that begins with "/api/" and has at least one more byte), with a handler per method.
// Layers wrap every route and the router's own 404 and 405 answers; the last layer added is
// the outermost.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

using Handler = std::function<runtime::Task<Response>(Request&)>;
// The rest of the chain as a layer sees it.
using Next = Handler;
using Layer = std::function<runtime::Task<Response>(Request&, const Next&)>;

class Router {
  public:
    // Registers a handler for some methods of a path. GET also answers HEAD (the connection
    // leaves the body out) unless HEAD has a handler of its own. Registering a path again adds
    // methods to it.
    Router& route(const std::string& pattern, const std::vector<std::string>& methods,
                  Handler handler);
    // Wraps everything registered so far, routes and the layers added before.
    Router& layer(Layer layer);

    // Passes a request through the layers to its route.
    runtime::Task<Response> handle(Request& request) const;

  private:
    struct MethodHandler {
        std::string method;
        Handler handler;
    };
    struct Route {
        std::string path;      // exact path, or the prefix of a wildcard ("/api/")
        std::string wildcard;  // the name after "*", empty for an exact route
        std::vector<MethodHandler> methods;
    };

    runtime::Task<Response> call_layer(std::size_t depth, Request& request) const;
    runtime::Task<Response> dispatch(Request& request) const;
    const Route* match(std::string_view path) const;

    std::vector<Route> routes_;
    std::vector<Layer> layers_;  // innermost first
};

}  // namespace vyk::http
