#pragma once
// The page's HTTP requests, made on the native side so the web view's cross-origin rules do
// not apply. The page names each request by a resource id: it prepares one, sends it, reads
// its body chunk by chunk, and may cancel it at any point. A request's resources go as soon as
// its body ends, fails or is cancelled; one the page forgot (it went away mid-request) goes
// after lying idle for `idle_limit`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/permissions.hpp"
#include "http/client/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::plugins::http {

using ResourceId = std::uint64_t;

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct ResponseHead {
    int status = 0;
    std::string status_text;
    // After redirects.
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Bytes of the body; `done` once the body has ended (the bytes are then empty).
struct BodyChunk {
    std::string bytes;
    bool done = false;
};

class PageRequests : public std::enable_shared_from_this<PageRequests> {
  public:
    // Redirects a request follows before it fails, as browsers do.
    static constexpr unsigned kMaxRedirects = 20;

    struct Options {
        // Gives the client that sends the requests (built on first use, shared).
        std::function<Result<std::shared_ptr<vyk::http::Client>>()> client;
        boost::asio::any_io_executor executor;
        std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
        std::chrono::nanoseconds idle_limit = std::chrono::minutes(10);
    };

    static std::shared_ptr<PageRequests> create(Options options);

    // Checks the URL against the scope and keeps the request until it is sent.
    Result<ResourceId> prepare(const framework::UrlScope* scope, FetchRequest request);

    // Sends it and waits for the head of the final answer. Each redirect target passes the
    // scope check too, so a redirect cannot lead a request where the page may not send it.
    runtime::Task<Result<ResponseHead>> send(const framework::UrlScope* scope, ResourceId id);

    // The next bytes of the body, as they arrive.
    runtime::Task<Result<BodyChunk>> read_body(const framework::UrlScope* scope, ResourceId id);

    // Ends the request at whatever point it is (before sending, while waiting for the answer,
    // while reading the body) and frees it. An unknown id is no error: it has ended already.
    void cancel(ResourceId id);

    // Drops requests that no call has touched for the idle limit.
    void sweep_idle();

    // Requests not yet ended, for tests.
    std::size_t open_requests() const;

    struct Entry;

  private:
    explicit PageRequests(Options options);

    std::shared_ptr<Entry> find(ResourceId id);
    Result<std::shared_ptr<Entry>> find_in_scope(const framework::UrlScope* scope, ResourceId id);
    void erase(ResourceId id);

    Options options_;
    mutable std::mutex mutex_;
    ResourceId next_id_ = 1;
    std::map<ResourceId, std::shared_ptr<Entry>> entries_;
};

}  // namespace vyk::plugins::http
