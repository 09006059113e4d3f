#include "http/server/server.hpp"

#include <sys/resource.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "http/server/connection.hpp"
#include "logging/log.hpp"

namespace vyk::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAwaitableTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kTarget = "vyk_app::http::server";

Result<Endpoint> parse_endpoint(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return fail("invalid socket address syntax");
    }
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
        port_text.empty()) {
        return fail("invalid socket address syntax");
    }
    boost::system::error_code parse_error;
    auto address = asio::ip::make_address(std::string(host), parse_error);
    if (parse_error) {
        return fail("invalid socket address syntax");
    }
    return Endpoint(address, static_cast<unsigned short>(port));
}

// Failures that say the process or the system is out of something, which accepting again at
// once cannot cure.
bool out_of_resources(const boost::system::error_code& error) {
    return error == asio::error::no_descriptors || error.value() == ENFILE ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// A connection that went away before it was taken: nothing to wait for.
bool peer_gone(const boost::system::error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::connection_reset;
}

constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1000};

void stop_all(const std::shared_ptr<ServerShared>& shared) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(shared->mutex);
        for (auto& [id, weak] : shared->connections) {
            if (auto connection = weak.lock()) {
                live.push_back(std::move(connection));
            }
        }
    }
    for (auto& connection : live) {
        connection->stop();
    }
}

// Closes the oldest idle connection on its own thread; false when none is idle.
bool evict_oldest_idle(ServerShared& shared) {
    std::shared_ptr<ConnectionSlot> victim;
    {
        std::lock_guard lock(shared.mutex);
        for (auto& [id, slot] : shared.slots) {
            if (slot->idle.load() && !slot->evicting.exchange(true)) {
                victim = slot;
                break;
            }
        }
    }
    if (!victim) {
        return false;
    }
    asio::post(victim->home, [victim] {
        if (!victim->idle.load() || !victim->close_idle || !victim->close_idle()) {
            victim->evicting = false;  // busy again: it stays
        }
    });
    return true;
}

// Enters an accepted socket into the bound: over it, the oldest idle connection makes room,
// and when every connection is busy the newcomer is refused (none, the caller closes it).
std::shared_ptr<ConnectionSlot> admit(ServerShared& shared, asio::any_io_executor home) {
    std::size_t held = 0;
    {
        std::lock_guard lock(shared.mutex);
        held = shared.slots.size();
    }
    if (held >= effective_connection_bound(shared.limits) && !evict_oldest_idle(shared)) {
        return nullptr;
    }
    std::lock_guard lock(shared.mutex);
    auto slot = std::make_shared<ConnectionSlot>(shared.next_slot++, std::move(home));
    shared.slots.emplace(slot->id, slot);
    return slot;
}

// Where an accepted socket's connection runs: its worker's context, or a strand of a context
// that several threads run.
asio::any_io_executor home_of(Socket& socket) {
    auto executor = socket.get_executor();
    if (runtime::runs_on_one_thread(executor.context())) {
        return executor;
    }
    return asio::make_strand(executor);
}

asio::io_context* io_context_of(const asio::any_io_executor& executor) {
    using Plain = asio::io_context::executor_type;
    if (const auto* plain = executor.target<Plain>()) {
        return &plain->context();
    }
    if (const auto* strand = executor.target<asio::strand<Plain>>()) {
        return &strand->get_inner_executor().context();
    }
    return nullptr;
}

// Accepting failed for want of descriptors or memory: wait, longer each time, instead of
// spinning, and say so once per episode.
class AcceptPause {
  public:
    explicit AcceptPause(std::shared_ptr<runtime::Sleeper> sleeper)
        : sleeper_(std::move(sleeper)) {}

    runtime::Task<void> after_failure(const boost::system::error_code& error) {
        if (!paused_) {
            paused_ = true;
            pause_ = kFirstPause;
            log::warn(kTarget, "Accepting connections paused: {}", error.message());
        } else {
            pause_ = std::min(pause_ * 2, kLongestPause);
        }
        co_await sleeper_->sleep_for(pause_);
    }

    void after_success() {
        if (paused_) {
            paused_ = false;
            log::info(kTarget, "Accepting connections again");
        }
    }

  private:
    std::shared_ptr<runtime::Sleeper> sleeper_;
    bool paused_ = false;
    std::chrono::milliseconds pause_ = kFirstPause;
};

// Runs on the listener's strand: the only place that touches the listener.
runtime::Task<Result<void>> accept_loop(std::shared_ptr<ServerShared> shared,
                                        std::shared_ptr<Listener> listener,
                                        asio::io_context& context) {
    auto executor = co_await asio::this_coro::executor;
    // Each connection goes to a worker of its own, in turn, and stays there.
    auto workers = runtime::worker_contexts(context);
    std::size_t next_worker = 0;
    Result<void> outcome;
    AcceptPause pause(shared->sleeper);
    while (!shared->stopping) {
        auto& worker = *workers[next_worker++ % workers.size()];
        auto [error, socket] = co_await listener->async_accept(worker, kAwaitableTuple);
        if (shared->stopping) {
            break;
        }
        if (error) {
            if (out_of_resources(error)) {
                co_await pause.after_failure(error);
                continue;
            }
            if (peer_gone(error)) {
                continue;
            }
            outcome = fail(error.message());
            break;
        }
        pause.after_success();
        auto home = home_of(socket);
        auto slot = admit(*shared, home);
        if (!slot) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        asio::co_spawn(home, run_connection(std::move(socket), shared, std::move(slot)),
                       asio::detached);
    }
    boost::system::error_code ignored;
    listener->close(ignored);
    if (shared->stopping) {
        // Open requests finish; idle connections were told to close.
        stop_all(shared);
        asio::steady_timer wait(executor);
        while (true) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->connections.empty()) {
                    break;
                }
            }
            wait.expires_after(std::chrono::milliseconds(10));
            co_await wait.async_wait(kAwaitableTuple);
        }
    }
    co_return outcome;
}

}  // namespace

std::size_t effective_connection_bound(const ServerLimits& limits) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return limits.max_connections;
    }
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // A small limit still leaves half of it to the rest of the process.
    const std::size_t reserve = std::min(limits.reserved_descriptors, descriptors / 2);
    return std::max<std::size_t>(1, std::min(limits.max_connections, descriptors - reserve));
}

Result<Listener> bind_listener(asio::any_io_executor executor, const Endpoint& endpoint) {
    Listener listener(executor);
    boost::system::error_code error;
    listener.open(endpoint.protocol(), error);
    if (!error) {
        listener.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        listener.bind(endpoint, error);
    }
    if (!error) {
        listener.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return fail(error.message());
    }
    return listener;
}

Result<Listener> bind_listener(asio::any_io_executor executor, std::string_view address) {
    auto endpoint = parse_endpoint(address);
    if (!endpoint) {
        return fail(endpoint.error());
    }
    return bind_listener(std::move(executor), *endpoint);
}

Server::Server(std::shared_ptr<const Router> router, ServerLimits limits,
               std::shared_ptr<runtime::Sleeper> sleeper)
    : shared_(std::make_shared<ServerShared>()) {
    shared_->router = std::move(router);
    shared_->limits = limits;
    shared_->sleeper = std::move(sleeper);
}

Server::~Server() = default;

runtime::Task<Result<void>> Server::serve(Listener listener) {
    auto shared = shared_;
    auto* context = io_context_of(listener.get_executor());
    if (context == nullptr) {
        co_return fail("the listener's executor has no io_context");
    }
    // The listener lives on a strand of its own so stop() can cancel it from any thread. A
    // strand of the plain executor fits inside any_io_executor, without a shared wrapper.
    asio::any_io_executor strand = asio::make_strand(context->get_executor());
    auto owned = std::make_shared<Listener>(std::move(listener));
    {
        std::lock_guard lock(shared->mutex);
        shared->listener_strand = strand;
        shared->listener = owned;
    }
    // A stop before this point is seen by the accept loop before it first accepts; a later one
    // cancels the accept on the strand.
    co_return co_await asio::co_spawn(strand, accept_loop(shared, owned, *context),
                                      asio::use_awaitable);
}

void Server::stop() {
    auto shared = shared_;
    if (shared->stopping.exchange(true)) {
        return;
    }
    std::shared_ptr<Listener> listener;
    std::optional<asio::any_io_executor> strand;
    {
        std::lock_guard lock(shared->mutex);
        listener = shared->listener.lock();
        strand = shared->listener_strand;
    }
    if (listener && strand) {
        asio::post(*strand, [listener] {
            boost::system::error_code ignored;
            listener->cancel(ignored);
        });
    }
    stop_all(shared);
}

runtime::Task<Result<void>> serve(Listener listener, std::shared_ptr<const Router> router,
                                  ServerLimits limits) {
    Server server(std::move(router), limits);
    co_return co_await server.serve(std::move(listener));
}

runtime::Task<Result<void>> serve_until(Listener listener, std::shared_ptr<const Router> router,
                                        runtime::Task<void> shutdown, ServerLimits limits) {
    auto server = std::make_shared<Server>(std::move(router), limits);
    auto executor = co_await asio::this_coro::executor;
    auto watcher = [](std::shared_ptr<Server> server,
                      runtime::Task<void> shutdown) -> runtime::Task<void> {
        co_await std::move(shutdown);
        server->stop();
    };
    // The watcher ends with the signal; when serving fails first, the signal stays pending and
    // the watcher ends once it completes (or with the process).
    asio::co_spawn(executor, watcher(server, std::move(shutdown)), asio::detached);
    co_return co_await server->serve(std::move(listener));
}

}  // namespace vyk::http
