#include "plugins/http/page_requests.hpp"

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "plugins/http/request_scope.hpp"

namespace vyk::plugins::http {

namespace asio = boost::asio;
namespace urls = boost::urls;
using vyk::http::ClientBodyReader;
using vyk::http::ClientRequest;
using vyk::http::ClientResponse;

struct PageRequests::Entry {
    explicit Entry(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}

    enum class Stage { prepared, sending, responded, ended };

    // Set once in prepare, read-only afterwards.
    std::string url;
    // Everything below runs on the strand.
    asio::strand<asio::any_io_executor> strand;
    Stage stage = Stage::prepared;
    ClientRequest request;
    std::optional<ClientBodyReader> body;
    asio::cancellation_signal cancel_send;
    // Guarded by the registry's mutex.
    runtime::MonoTime last_used{};
    bool busy = false;
};

namespace {

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string origin_of(const urls::url_view& url) {
    return fmt::format("{}://{}:{}", url.scheme(), url.encoded_host().decode(),
                       std::string(url.port()));
}

// The request to send to `location` after a redirect answer with `status`, the way browsers
// change it: POST becomes GET after 301 and 302, anything but HEAD becomes GET after 303 (the
// body and its headers go), and credentials stay behind when the origin changes.
Result<ClientRequest> redirected(const ClientRequest& from, int status, std::string_view location,
                                 const framework::UrlScope* scope) {
    const auto base = urls::parse_uri(from.url);
    const auto reference = urls::parse_uri_reference(location);
    if (!base || !reference) {
        return fail(fmt::format("Invalid redirect location: {}", location));
    }
    urls::url target;
    if (!urls::resolve(*base, *reference, target)) {
        return fail(fmt::format("Invalid redirect location: {}", location));
    }
    auto checked = check_request_url(scope, target.buffer());
    if (!checked) {
        return fail(checked.error());
    }
    ClientRequest next = from;
    next.url = std::move(*checked);
    const bool to_get = ((status == 301 || status == 302) && from.method == "POST") ||
                        (status == 303 && from.method != "GET" && from.method != "HEAD");
    if (to_get) {
        next.method = "GET";
        next.body = std::monostate{};
        for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding",
                                 "Content-Language", "Content-Location"}) {
            next.headers.remove(name);
        }
    }
    const auto next_view = urls::parse_uri(next.url);
    if (!next_view || origin_of(*base) != origin_of(*next_view)) {
        for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
            next.headers.remove(name);
        }
    }
    return next;
}

ResponseHead head_of(const ClientResponse& response) {
    ResponseHead head;
    head.status = response.status;
    head.status_text = response.reason.empty()
                           ? std::string(vyk::http::standard_reason_phrase(response.status))
                           : response.reason;
    if (head.status_text == "<unknown status code>") {
        head.status_text.clear();
    }
    head.url = response.url;
    for (const auto& field : response.headers.fields()) {
        head.headers.push_back(field);
    }
    return head;
}

}  // namespace

std::shared_ptr<PageRequests> PageRequests::create(Options options) {
    return std::shared_ptr<PageRequests>(new PageRequests(std::move(options)));
}

PageRequests::PageRequests(Options options) : options_(std::move(options)) {}

Result<ResourceId> PageRequests::prepare(const framework::UrlScope* scope, FetchRequest request) {
    sweep_idle();
    auto url = check_request_url(scope, request.url);
    if (!url) {
        return fail(url.error());
    }
    auto entry = std::make_shared<Entry>(options_.executor);
    entry->url = *url;
    entry->request.method = request.method.empty() ? "GET" : std::move(request.method);
    entry->request.url = std::move(*url);
    for (auto& [name, value] : request.headers) {
        entry->request.headers.add(std::move(name), std::move(value));
    }
    if (request.body) {
        entry->request.body = std::move(*request.body);
    }
    std::lock_guard lock(mutex_);
    entry->last_used = options_.clock->monotonic_now();
    const ResourceId id = next_id_++;
    entries_.emplace(id, std::move(entry));
    return id;
}

std::shared_ptr<PageRequests::Entry> PageRequests::find(ResourceId id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<PageRequests::Entry>> PageRequests::find_in_scope(
    const framework::UrlScope* scope, ResourceId id) {
    auto entry = find(id);
    if (!entry) {
        return fail(fmt::format("Request {} not found", id));
    }
    // The grant of this call must admit the request's URL as well.
    if (auto checked = check_request_url(scope, entry->url); !checked) {
        return fail(checked.error());
    }
    return entry;
}

void PageRequests::erase(ResourceId id) {
    std::shared_ptr<Entry> gone;
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(id); it != entries_.end()) {
        gone = std::move(it->second);
        entries_.erase(it);
    }
}

runtime::Task<Result<ResponseHead>> PageRequests::send(const framework::UrlScope* scope,
                                                       ResourceId id) {
    auto found = find_in_scope(scope, id);
    if (!found) {
        co_return fail(found.error());
    }
    auto entry = std::move(*found);
    const std::optional<framework::UrlScope> scope_copy =
        scope ? std::optional<framework::UrlScope>(*scope) : std::nullopt;
    auto self = shared_from_this();
    // Boxed in an optional: what co_spawn hands back must be default-constructible.
    auto work = [self, entry, id,
                 scope_copy]() -> runtime::Task<std::optional<Result<ResponseHead>>> {
        if (entry->stage != Entry::Stage::prepared) {
            co_return fail(entry->stage == Entry::Stage::ended
                               ? fmt::format("Request {} was cancelled", id)
                               : fmt::format("Request {} was sent already", id));
        }
        entry->stage = Entry::Stage::sending;
        auto client = self->options_.client();
        if (!client) {
            self->erase(id);
            co_return fail(client.error());
        }
        ClientRequest request = std::move(entry->request);
        const framework::UrlScope* scope = scope_copy ? &*scope_copy : nullptr;
        for (unsigned redirects = 0;; ++redirects) {
            auto response = co_await (*client)->send(request);
            if (entry->stage == Entry::Stage::ended) {
                co_return fail(fmt::format("Request {} was cancelled", id));
            }
            if (!response) {
                self->erase(id);
                co_return fail(response.error().message);
            }
            const auto location = response->headers.get("Location");
            if (!is_redirect(response->status) || !location) {
                entry->body = std::move(response->body);
                entry->stage = Entry::Stage::responded;
                co_return head_of(*response);
            }
            if (redirects == kMaxRedirects) {
                self->erase(id);
                co_return fail(fmt::format("Too many redirects (more than {})", kMaxRedirects));
            }
            auto next = redirected(request, response->status, *location, scope);
            if (!next) {
                self->erase(id);
                co_return fail(next.error());
            }
            request = std::move(*next);
        }
    };
    {
        std::lock_guard lock(mutex_);
        entry->busy = true;
    }
    auto result = co_await asio::co_spawn(
        entry->strand, work(),
        asio::bind_cancellation_slot(entry->cancel_send.slot(), asio::use_awaitable));
    {
        std::lock_guard lock(mutex_);
        entry->busy = false;
        entry->last_used = options_.clock->monotonic_now();
    }
    co_return std::move(*result);
}

runtime::Task<Result<BodyChunk>> PageRequests::read_body(const framework::UrlScope* scope,
                                                         ResourceId id) {
    auto found = find_in_scope(scope, id);
    if (!found) {
        co_return fail(found.error());
    }
    auto entry = std::move(*found);
    auto self = shared_from_this();
    auto work = [self, entry, id]() -> runtime::Task<std::optional<Result<BodyChunk>>> {
        if (entry->stage != Entry::Stage::responded || !entry->body) {
            co_return fail(entry->stage == Entry::Stage::ended
                               ? fmt::format("Request {} was cancelled", id)
                               : fmt::format("Request {} has no answer yet", id));
        }
        auto chunk = co_await entry->body->next_chunk();
        if (entry->stage == Entry::Stage::ended) {
            co_return fail(fmt::format("Request {} was cancelled", id));
        }
        if (!chunk) {
            self->erase(id);
            co_return fail(chunk.error().message);
        }
        if (!chunk->has_value()) {
            entry->stage = Entry::Stage::ended;
            self->erase(id);
            co_return BodyChunk{{}, true};
        }
        co_return BodyChunk{std::move(**chunk), false};
    };
    {
        std::lock_guard lock(mutex_);
        entry->busy = true;
    }
    auto result = co_await asio::co_spawn(entry->strand, work(), asio::use_awaitable);
    {
        std::lock_guard lock(mutex_);
        entry->busy = false;
        entry->last_used = options_.clock->monotonic_now();
    }
    co_return std::move(*result);
}

void PageRequests::cancel(ResourceId id) {
    auto entry = find(id);
    if (!entry) {
        return;
    }
    erase(id);
    asio::post(entry->strand, [entry] {
        entry->stage = Entry::Stage::ended;
        entry->cancel_send.emit(asio::cancellation_type::terminal);
        if (entry->body) {
            entry->body->cancel();
        }
    });
}

void PageRequests::sweep_idle() {
    std::vector<ResourceId> idle;
    {
        std::lock_guard lock(mutex_);
        const auto now = options_.clock->monotonic_now();
        for (const auto& [id, entry] : entries_) {
            if (!entry->busy && runtime::age_of(entry->last_used, now) >= options_.idle_limit) {
                idle.push_back(id);
            }
        }
    }
    for (const auto id : idle) {
        cancel(id);
    }
}

std::size_t PageRequests::open_requests() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace vyk::plugins::http
