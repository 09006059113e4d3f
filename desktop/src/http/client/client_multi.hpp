#pragma once
// The transfers of a run time: a curl multi handle driven by curl's socket interface, with one
// event loop watching curl's sockets and running curl's timer, without a thread of the client's
// own. A request starts on the thread of the coroutine that makes it; the network's news of it
// arrives on the watching loop, and the coroutine is woken on its own.
// The multi handle's connection cache and the easy-handle pool let later requests reuse both.
//
// A connection idle in the cache stays watched: anything that arrives on it (the server's
// close, a TLS close_notify, stray bytes) ends it at once, and it is checked again right before
// each request, so no request goes out on a connection its server has closed. curl's own check
// before reuse misses a TLS connection whose close_notify waits unread.
//
// Every call into curl happens under one lock, as a multi handle must be used by one thread at a
// time even when several threads run the loop. Waiting coroutines are woken only after the lock
// is let go, once per batch of events, so a coroutine that goes on at once may call in again.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/client/client.hpp"
#include "http/client/client_easy_pool.hpp"
#include "runtime/result.hpp"

namespace vyk::http::client_detail {

class Transfer;

// Sets up libcurl once per process; false when it cannot be.
bool curl_ready();

// What a multi handle holds, for tests that check reuse and release.
struct MultiStats {
    std::size_t easy_handles_made = 0;
    std::size_t sockets_watched = 0;
    std::size_t transfers_running = 0;
    // Times a waiting coroutine was resumed by network events.
    std::uint64_t wakes = 0;
    // Times the loop's timer was set for curl: each costs a system call.
    std::uint64_t timer_arms = 0;
    // Times a socket was registered with the loop (and a system call spent on it).
    std::uint64_t registrations = 0;
};

class Multi : public std::enable_shared_from_this<Multi> {
  public:
    // `io` runs the socket watches and the timer.
    static Result<std::shared_ptr<Multi>> make(boost::asio::any_io_executor io);
    ~Multi();
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    // Starts the transfer; when it cannot start, it ends with the reason.
    void add(const std::shared_ptr<Transfer>& transfer, const ClientSettings& settings);
    // Stops the transfer if it is still running; its reader then sees a cancelled error.
    void cancel(const std::shared_ptr<Transfer>& transfer);
    // Lets a transfer that waited for its reader go on.
    void resume(const std::shared_ptr<Transfer>& transfer);
    // The loop goes away: running transfers end, connections close.
    void close();

    MultiStats stats();

    // From a transfer's callbacks, under the lock: it has news for its coroutine.
    void touched(std::shared_ptr<Transfer> transfer);

    // A GOAWAY came on the connection between these ports: the running transfers that went out
    // on it as a later stream than `last_stream` were never processed. Called from curl's
    // callbacks, under the lock.
    void going_away(int local_port, int peer_port, std::uint32_t last_stream);

  private:
    struct Watch {
        Watch(const boost::asio::any_io_executor& io, curl_socket_t fd) : descriptor(io), fd(fd) {}
        boost::asio::posix::stream_descriptor descriptor;
        curl_socket_t fd;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
        bool released = false;
        // Registered for writing with the reactor, which keeps that until the registration goes.
        bool watched_writable = false;
        // The running transfers curl has named with this socket: while one is left, the socket
        // is in use even when curl wants nothing of it (a paused transfer).
        std::vector<CURL*> users;
        // Its server closed it while idle; curl's next look at it finds it dead.
        bool dropped = false;
    };

    Multi(CURLM* multi, boost::asio::any_io_executor io);

    // Runs `work` under the lock, then wakes the transfers it touched.
    template <typename Work>
    void locked(bool at_once, Work&& work);

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);
    static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int on_close_socket(void* self, curl_socket_t fd);
    void forget(curl_socket_t fd);
    void watch(CURL* easy, curl_socket_t fd, int what);
    void note_user(Watch& watch, CURL* easy);
    void forget_user(CURL* easy);
    bool idle(const Watch& watch) const;
    void drop(Watch& watch);
    void drop_closed_idle();
    void closing(curl_socket_t fd);
    void note_protocol(CURL* easy);
    void arm(const std::shared_ptr<Watch>& watch);
    void release(const std::shared_ptr<Watch>& watch);
    void socket_ready(const std::shared_ptr<Watch>& watch, int events, int direction);
    void set_timer(long timeout_ms);
    void arm_timer(std::chrono::steady_clock::time_point at);
    void timer_fired(std::uint64_t generation);
    void run_due();
    void act(curl_socket_t fd, int events);
    void collect_finished();
    void remove(const std::shared_ptr<Transfer>& transfer);

    CURLM* multi_;
    boost::asio::any_io_executor io_;
    std::mutex mutex_;
    bool closed_ = false;
    EasyPool pool_;
    // Dropped on close: the loop may go before the last reader lets the multi handle go.
    std::optional<boost::asio::steady_timer> timer_;
    // When curl wants to be called with no socket's news, and when the timer is set for. curl
    // moves its time at nearly every step of a transfer; the timer is only moved earlier, and
    // one that fires early is set again, so a steady run of requests leaves it alone.
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::chrono::steady_clock::time_point armed_ = std::chrono::steady_clock::time_point::max();
    std::uint64_t arm_generation_ = 0;
    std::uint64_t timer_arms_ = 0;
    bool due_now_posted_ = false;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    // The connections' sockets, which curl closes through this multi handle: their watches stay
    // registered between transfers (registering again costs two system calls a request) and go
    // when curl closes the socket. Other sockets (a resolver's) go when curl stops using them.
    std::unordered_set<curl_socket_t> owned_;
    // The connections' sockets known to carry HTTP/2: an answer came over it on them.
    std::unordered_set<curl_socket_t> http2_;
    std::uint64_t registrations_ = 0;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    std::vector<std::shared_ptr<Transfer>> touched_;
    std::atomic<std::uint64_t> wakes_ = 0;
};

}  // namespace vyk::http::client_detail
