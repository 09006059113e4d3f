#pragma once
// Routes and layers. A route is an exact path ("/health") or a wildcard ("/api/*path": every
// path that begins with "/api/" and has at least one more byte), with a handler per method.
// Layers wrap every route and the router's own 404 and 405 answers; the last layer added is
// the outermost. The chain is composed as each layer is added, so a request runs through
// handlers built once instead of a chain rebuilt for it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/server/request.hpp"
#include "http/server/response.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

using Handler = std::function<runtime::Task<Response>(Request&)>;
// The rest of the chain as a layer sees it.
using Next = Handler;
// Every layer is made by a factory that takes what the layer depends on and returns this.
using Layer = std::function<runtime::Task<Response>(Request&, const Next&)>;

// A layer's own answer as a task. A layer written as a plain function passes a request on by
// returning `next(request)` and answers with this, so a request it lets through costs no
// coroutine frame of its own.
runtime::Task<Response> answer_with(Response response);

class Router {
  public:
    Router();
    // The composed chain points into the router's own storage.
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Registers a handler for some methods of a path. GET also answers HEAD (the connection
    // leaves the body out) unless HEAD has a handler of its own. Registering a path again adds
    // methods to it.
    Router& route(const std::string& pattern, const std::vector<std::string>& methods,
                  Handler handler);
    // Wraps the routes (those registered before and after) and the layers added before.
    Router& layer(Layer layer);

    // Passes a request through the layers to its route.
    runtime::Task<Response> handle(Request& request) const { return chain_(request); }

  private:
    class RouteTable;

    std::shared_ptr<RouteTable> routes_;
    Handler chain_;  // the layers around the route table, outermost first
};

}  // namespace vyk::http
