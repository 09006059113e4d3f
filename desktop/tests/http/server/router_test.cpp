// How the router composes its layers, seen from real requests over loopback: the order the
// layers run in, which routes they wrap, an answer that ends the chain, and a chain that is
// built once rather than for each request.

#include "http/server/router.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"

namespace vyk::http {
namespace {

using ::testing::ElementsAre;
using testing::FetchCall;
using testing::LoopbackServer;

// What the layers and handlers of one request did, in order. The server runs them on its own
// workers while the test waits for the answer.
class Trace {
  public:
    void add(std::string event) {
        std::lock_guard guard(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Notes its name on the way in and out; answers 403 itself when the request's "x-stop" header
// names it.
Layer tracing_layer(std::shared_ptr<Trace> trace, std::string name) {
    return [trace, name](Request& request, const Next& next) -> runtime::Task<Response> {
        trace->add(name + " in");
        if (request.header("x-stop") == name) {
            co_return Response::text(403, "stopped by " + name);
        }
        Response response = co_await next(request);
        trace->add(name + " out");
        co_return response;
    };
}

Handler tracing_handler(std::shared_ptr<Trace> trace, std::string name) {
    return [trace, name](Request&) -> runtime::Task<Response> {
        trace->add(name);
        co_return Response::text(200, name);
    };
}

// Routes registered before, between and after the layers, so that each position is covered.
struct LayeredRouter {
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();
    std::shared_ptr<Router> router = std::make_shared<Router>();

    LayeredRouter() {
        router->route("/before", {"GET"}, tracing_handler(trace, "before"));
        router->layer(tracing_layer(trace, "inner"));
        router->route("/between", {"GET"}, tracing_handler(trace, "between"));
        router->layer(tracing_layer(trace, "middle"));
        router->layer(tracing_layer(trace, "outer"));
        router->route("/after", {"GET"}, tracing_handler(trace, "after"));
    }
};

TEST(RouterLayers, TheLastAddedIsOutermostAroundEveryRouteWhenEverItWasAdded) {
    LayeredRouter layered;
    LoopbackServer server(layered.router);
    struct Case {
        const char* method;
        const char* path;
        long status;
        std::vector<std::string> inside;  // what runs between the layers' ways in and out
    };
    const Case cases[] = {
        {"GET", "/before", 200, {"before"}},
        {"GET", "/between", 200, {"between"}},
        {"GET", "/after", 200, {"after"}},
        // The router's own answers are wrapped too.
        {"GET", "/unrouted", 404, {}},
        {"POST", "/after", 405, {}},
    };
    for (const auto& [method, path, status, inside] : cases) {
        auto reply = testing::fetch(FetchCall{method, server.url(path)});
        EXPECT_EQ(reply.status, status) << method << " " << path;
        std::vector<std::string> expected{"outer in", "middle in", "inner in"};
        expected.insert(expected.end(), inside.begin(), inside.end());
        expected.insert(expected.end(), {"inner out", "middle out", "outer out"});
        EXPECT_EQ(layered.trace->take(), expected) << method << " " << path;
    }
}

TEST(RouterLayers, ALayerThatAnswersEndsTheChainAndItsAnswerPassesBackOut) {
    LayeredRouter layered;
    LoopbackServer server(layered.router);

    // Neither the inner layer nor the handler runs; the outer layer sees the answer.
    auto stopped = testing::fetch(FetchCall{"GET", server.url("/after"), {"x-stop: middle"}});
    EXPECT_EQ(stopped.status, 403);
    EXPECT_EQ(stopped.body, "stopped by middle");
    EXPECT_THAT(layered.trace->take(), ElementsAre("outer in", "middle in", "outer out"));

    auto outermost = testing::fetch(FetchCall{"GET", server.url("/before"), {"x-stop: outer"}});
    EXPECT_EQ(outermost.status, 403);
    EXPECT_THAT(layered.trace->take(), ElementsAre("outer in"));

    // Before the router would answer 404 itself.
    auto unrouted = testing::fetch(FetchCall{"GET", server.url("/unrouted"), {"x-stop: inner"}});
    EXPECT_EQ(unrouted.status, 403);
    EXPECT_THAT(layered.trace->take(),
                ElementsAre("outer in", "middle in", "inner in", "middle out", "outer out"));
}

// Counts every copy and move of itself: a chain put together again for a request would copy
// or move its layers and handlers.
struct Copies {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
};

struct CountedLayer {
    Copies copies;
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    CountedLayer() = default;
    CountedLayer(const CountedLayer& other) : copies(other.copies), runs(other.runs) {
        ++*copies.count;
    }
    CountedLayer(CountedLayer&& other) noexcept : copies(other.copies), runs(other.runs) {
        ++*copies.count;
    }
    CountedLayer& operator=(const CountedLayer&) = delete;
    CountedLayer& operator=(CountedLayer&&) = delete;
    ~CountedLayer() = default;

    runtime::Task<Response> operator()(Request& request, const Next& next) const {
        ++*runs;
        return next(request);
    }
};

struct CountedHandler {
    Copies copies;

    CountedHandler() = default;
    CountedHandler(const CountedHandler& other) : copies(other.copies) { ++*copies.count; }
    CountedHandler(CountedHandler&& other) noexcept : copies(other.copies) { ++*copies.count; }
    CountedHandler& operator=(const CountedHandler&) = delete;
    CountedHandler& operator=(CountedHandler&&) = delete;
    ~CountedHandler() = default;

    runtime::Task<Response> operator()(Request&) const { return answer(); }
    static runtime::Task<Response> answer() { co_return Response::text(200, "counted"); }
};

TEST(RouterLayers, TheChainIsComposedOnceAndNotForEachRequest) {
    auto router = std::make_shared<Router>();
    int factory_calls = 0;
    CountedLayer first;
    CountedLayer second;
    const auto factory = [&factory_calls](const CountedLayer& layer) -> Layer {
        ++factory_calls;
        return layer;
    };
    CountedHandler handler;
    router->route("/counted", {"GET"}, handler);
    router->layer(factory(first));
    router->layer(factory(second));
    router->route("/late", {"GET"}, handler);
    const int built_layers = *first.copies.count + *second.copies.count;
    const int built_handlers = *handler.copies.count;

    LoopbackServer server(router);
    constexpr int requests = 20;
    for (int i = 0; i < requests; ++i) {
        auto reply = testing::fetch(FetchCall{"GET", server.url(i % 2 ? "/counted" : "/late")});
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(reply.body, "counted");
    }

    EXPECT_EQ(factory_calls, 2);
    EXPECT_EQ(*first.runs, requests);
    EXPECT_EQ(*second.runs, requests);
    EXPECT_EQ(*first.copies.count + *second.copies.count, built_layers);
    EXPECT_EQ(*handler.copies.count, built_handlers);
}

}  // namespace
}  // namespace vyk::http
