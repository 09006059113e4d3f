#include "http/client/client_multi.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <utility>

#include "http/client/client_transfer.hpp"

namespace vyk::http::client_detail {

namespace asio = boost::asio;

bool curl_ready() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

Result<std::shared_ptr<Multi>> Multi::make(asio::any_io_executor io) {
    if (!curl_ready()) {
        return fail("Failed to initialise libcurl");
    }
    CURLM* handle = curl_multi_init();
    if (handle == nullptr) {
        return fail("Failed to create a curl multi handle");
    }
    std::shared_ptr<Multi> multi(new Multi(handle, std::move(io)));
    curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
    curl_multi_setopt(handle, CURLMOPT_SOCKETDATA, multi.get());
    curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
    curl_multi_setopt(handle, CURLMOPT_TIMERDATA, multi.get());
    return multi;
}

Multi::Multi(CURLM* multi, asio::any_io_executor io)
    : multi_(multi), io_(io), pool_(&set_shared_options) {
    timer_.emplace(io_);
}

Multi::~Multi() {
    close();
}

template <typename Work>
void Multi::locked(bool at_once, Work&& work) {
    std::vector<std::shared_ptr<Transfer>> woken;
    {
        std::lock_guard lock(mutex_);
        work();
        woken.swap(touched_);
    }
    for (const auto& transfer : woken) {
        if (transfer->wake(at_once)) {
            ++wakes_;
        }
    }
}

void Multi::touched(std::shared_ptr<Transfer> transfer) {
    if (touched_.empty() || touched_.back() != transfer) {
        touched_.push_back(std::move(transfer));
    }
}

void Multi::add(const std::shared_ptr<Transfer>& transfer, const ClientSettings& settings) {
    // Posted wake-ups: the caller is a coroutine in the middle of its own step.
    locked(false, [&] {
        const auto end_with = [&](ClientErrorKind kind, std::string message) {
            transfer->abort(ClientError{kind, std::move(message)});
            pool_.release(transfer->unbind());
            touched_.push_back(transfer);
        };
        if (closed_) {
            end_with(ClientErrorKind::cancelled, "HTTP client closed");
            return;
        }
        CURL* easy = pool_.acquire();
        if (easy == nullptr) {
            end_with(ClientErrorKind::transport, "Failed to set up a transfer");
            return;
        }
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Multi::on_open_socket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Multi::on_close_socket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
        if (auto bound = transfer->bind(easy, *this, settings); !bound) {
            end_with(bound.error().kind, bound.error().message);
            return;
        }
        if (const CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
            end_with(ClientErrorKind::transport, curl_multi_strerror(code));
            return;
        }
        active_.emplace(easy, transfer);
        drop_closed_idle();
        // Starts it now rather than on the zero timer curl just asked for: a connection from
        // the cache carries the request out before this call returns.
        act(CURL_SOCKET_TIMEOUT, 0);
    });
}

void Multi::cancel(const std::shared_ptr<Transfer>& transfer) {
    locked(false, [&] {
        remove(transfer);
        transfer->abort(ClientError{ClientErrorKind::cancelled, "Request cancelled"});
        touched_.push_back(transfer);
    });
}

void Multi::resume(const std::shared_ptr<Transfer>& transfer) {
    locked(false, [&] {
        CURL* easy = transfer->easy();
        if (easy != nullptr && active_.contains(easy)) {
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
    });
}

void Multi::close() {
    locked(false, [&] {
        if (closed_) {
            return;
        }
        // Set first: curl's callbacks during the clean-up below find nothing to do.
        closed_ = true;
        while (!active_.empty()) {
            auto transfer = active_.begin()->second;
            remove(transfer);
            transfer->abort(ClientError{ClientErrorKind::cancelled, "HTTP client closed"});
            touched_.push_back(transfer);
        }
        // The watches let go of the descriptors before curl closes them.
        for (auto& [fd, watch] : watches_) {
            release(watch);
        }
        watches_.clear();
        timer_.reset();
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    });
}

MultiStats Multi::stats() {
    std::lock_guard lock(mutex_);
    return MultiStats{pool_.made(),  watches_.size(), active_.size(),
                      wakes_.load(), timer_arms_,     registrations_};
}

int Multi::on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void*) {
    static_cast<Multi*>(self)->watch(easy, fd, what);
    return 0;
}

int Multi::on_timer(CURLM*, long timeout_ms, void* self) {
    static_cast<Multi*>(self)->set_timer(timeout_ms);
    return 0;
}

curl_socket_t Multi::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) {
        static_cast<Multi*>(self)->owned_.insert(fd);
    }
    return fd;
}

int Multi::on_close_socket(void* self, curl_socket_t fd) {
    static_cast<Multi*>(self)->closing(fd);
    static_cast<Multi*>(self)->forget(fd);
    return ::close(fd);
}

void Multi::forget(curl_socket_t fd) {
    // Before the close: the descriptor's number may come back at once for another socket.
    owned_.erase(fd);
    http2_.erase(fd);
    if (const auto found = watches_.find(fd); found != watches_.end()) {
        release(found->second);
        watches_.erase(found);
    }
}

// curl closes a connection under a transfer that has had no answer on it, and may send the
// request again. The server turned the request away unprocessed when it still holds the
// connection open, having neither closed, reset nor written to it (an HTTP/2 stream refused on a
// connection it keeps), or when over HTTP/2 it closed the connection in order: libcurl sends a
// stream again only when the server refused it or the connection was reset, and ends a stream
// that an orderly close cut off with a failure of its own. A reset, or an HTTP/1.1 connection
// that closed, says nothing of whether the request was carried out.
void Multi::closing(curl_socket_t fd) {
    if (closed_ || active_.empty()) {
        return;
    }
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool open = peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    bool closed_in_order = false;
    if (peeked == 0 && http2_.contains(fd)) {
        tcp_info state{};
        socklen_t size = sizeof(state);
        closed_in_order = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &state, &size) == 0 &&
                          state.tcpi_state == TCP_CLOSE_WAIT;
    }
    if (!open && !closed_in_order) {
        return;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return;
    }
    const auto port_of = [](const sockaddr_storage& address) {
        // sin_port and sin6_port lie at the same place.
        return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
    };
    for (const auto& [easy, transfer] : active_) {
        transfer->refused_on_connection(port_of(local), port_of(peer));
    }
}

void Multi::going_away(int local_port, int peer_port, std::uint32_t last_stream) {
    for (const auto& [easy, transfer] : active_) {
        transfer->going_away(local_port, peer_port, last_stream);
    }
}

// A connection kept after an answer over HTTP/2 is known to speak it from then on.
void Multi::note_protocol(CURL* easy) {
    long version = 0;
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version == CURL_HTTP_VERSION_2_0 &&
        curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD &&
        owned_.contains(fd)) {
        http2_.insert(fd);
    }
}

bool Multi::idle(const Watch& watch) const {
    return watch.wanted == 0 && watch.users.empty() && !watch.dropped && owned_.contains(watch.fd);
}

void Multi::note_user(Watch& watch, CURL* easy) {
    if (easy != nullptr && active_.contains(easy) &&
        std::find(watch.users.begin(), watch.users.end(), easy) == watch.users.end()) {
        watch.users.push_back(easy);
    }
}

void Multi::forget_user(CURL* easy) {
    for (auto& [fd, watch] : watches_) {
        const auto found = std::find(watch->users.begin(), watch->users.end(), easy);
        if (found == watch->users.end()) {
            continue;
        }
        watch->users.erase(found);
        if (!closed_) {
            arm(watch);  // idle now: watched for the server's close
        }
    }
}

// The server closed an idle connection, or wrote to one that carries no request. Its socket is
// shut and emptied, so curl's check before reuse finds it dead over TLS as over plain TCP, and
// closes it; the socket leaves CLOSE-WAIT at once.
void Multi::drop(Watch& watch) {
    watch.dropped = true;
    ::shutdown(watch.fd, SHUT_RDWR);
    char scrap[4096];
    while (::recv(watch.fd, scrap, sizeof(scrap), MSG_DONTWAIT) > 0) {
    }
}

// Right before a request may take a connection from the cache: the watch's news of a close may
// still wait for the loop's thread.
void Multi::drop_closed_idle() {
    std::vector<pollfd> polled;
    for (const auto& [fd, watch] : watches_) {
        if (idle(*watch)) {
            polled.push_back(pollfd{fd, POLLIN, 0});
        }
    }
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) {
        return;
    }
    for (const pollfd& entry : polled) {
        if (entry.revents != 0) {
            drop(*watches_.at(entry.fd));
        }
    }
}

void Multi::watch(CURL* easy, curl_socket_t fd, int what) {
    if (closed_) {
        return;
    }
    const auto found = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (found == watches_.end()) {
            return;
        }
        if (owned_.contains(fd)) {
            // In the connection cache, or held by a paused transfer: still registered.
            found->second->wanted = 0;
            note_user(*found->second, easy);
            arm(found->second);
            return;
        }
        release(found->second);
        watches_.erase(found);
        return;
    }
    std::shared_ptr<Watch> watch = found != watches_.end() ? found->second : nullptr;
    // A socket once watched for writing stays registered for it, and the reactor then reports
    // each acknowledgement of sent data, a wake-up per request: once curl only reads (after
    // the connect, or a long upload), the socket is registered anew.
    if (watch && (what & CURL_POLL_OUT) == 0 && watch->watched_writable && !watch->writing) {
        release(watch);
        watches_.erase(found);
        watch = nullptr;
    }
    if (!watch) {
        watch = std::make_shared<Watch>(io_, fd);
        boost::system::error_code error;
        watch->descriptor.assign(fd, error);
        if (error) {
            return;  // curl's own time limit then ends the transfer
        }
        watches_.emplace(fd, watch);
        ++registrations_;
    }
    watch->wanted = what;
    note_user(*watch, easy);
    arm(watch);
}

void Multi::arm(const std::shared_ptr<Watch>& watch) {
    if (((watch->wanted & CURL_POLL_IN) != 0 || idle(*watch)) && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(
            asio::posix::descriptor_base::wait_read,
            [self = shared_from_this(), watch](const boost::system::error_code& error) {
                self->socket_ready(watch, error ? CURL_CSELECT_ERR : CURL_CSELECT_IN, CURL_POLL_IN);
            });
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
        watch->writing = true;
        watch->watched_writable = true;
        watch->descriptor.async_wait(
            asio::posix::descriptor_base::wait_write,
            [self = shared_from_this(), watch](const boost::system::error_code& error) {
                self->socket_ready(watch, error ? CURL_CSELECT_ERR : CURL_CSELECT_OUT,
                                   CURL_POLL_OUT);
            });
    }
}

void Multi::release(const std::shared_ptr<Watch>& watch) {
    watch->released = true;
    // Curl owns the descriptor and closes it; the loop only stops watching it.
    (void)watch->descriptor.release();
}

void Multi::socket_ready(const std::shared_ptr<Watch>& watch, int events, int direction) {
    locked(true, [&] {
        (direction == CURL_POLL_IN ? watch->reading : watch->writing) = false;
        if (closed_ || watch->released) {
            return;
        }
        if (direction == CURL_POLL_IN && idle(*watch)) {
            drop(*watch);
            return;
        }
        if ((watch->wanted & direction) == 0) {
            return;
        }
        act(watch->fd, events);
        if (!watch->released) {
            arm(watch);
        }
    });
}

void Multi::set_timer(long timeout_ms) {
    if (closed_) {
        return;
    }
    if (timeout_ms < 0) {
        due_.reset();  // a timer still set finds nothing due
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    due_ = now + std::chrono::milliseconds(timeout_ms);
    if (timeout_ms == 0) {
        // "Now" needs no timer: a posted call runs once the current step is done.
        if (!due_now_posted_) {
            due_now_posted_ = true;
            asio::post(io_, [self = shared_from_this()] {
                self->locked(true, [&] {
                    self->due_now_posted_ = false;
                    self->run_due();
                });
            });
        }
        return;
    }
    if (*due_ < armed_) {
        arm_timer(*due_);
    }
}

void Multi::arm_timer(std::chrono::steady_clock::time_point at) {
    armed_ = at;
    ++timer_arms_;
    const std::uint64_t generation = ++arm_generation_;
    timer_->expires_at(at);
    timer_->async_wait([self = shared_from_this(), generation](const boost::system::error_code&) {
        self->timer_fired(generation);
    });
}

void Multi::timer_fired(std::uint64_t generation) {
    locked(true, [&] {
        // A wait replaced by a later arm ends too, and is not the timer any more.
        if (closed_ || generation != arm_generation_) {
            return;
        }
        armed_ = std::chrono::steady_clock::time_point::max();
        run_due();
    });
}

void Multi::run_due() {
    if (closed_ || !due_) {
        return;
    }
    if (std::chrono::steady_clock::now() < *due_) {
        if (*due_ < armed_) {
            arm_timer(*due_);
        }
        return;
    }
    due_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
}

void Multi::act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    collect_finished();
}

void Multi::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        const auto found = active_.find(message->easy_handle);
        if (found == active_.end()) {
            continue;
        }
        const auto transfer = found->second;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        if (transfer->prepare_resend(result)) {
            // Out of the multi handle and in again: a new transfer of the same request.
            curl_multi_remove_handle(multi_, easy);
            drop_closed_idle();
            if (curl_multi_add_handle(multi_, easy) == CURLM_OK) {
                continue;
            }
        }
        if (result == CURLE_OK) {
            note_protocol(easy);
        }
        // Reads the error buffer and the handle's details before the handle goes back.
        transfer->complete(result);
        touched_.push_back(transfer);
        remove(transfer);
    }
}

void Multi::remove(const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->easy();
    if (easy == nullptr || !active_.contains(easy)) {
        return;
    }
    curl_multi_remove_handle(multi_, easy);
    active_.erase(easy);
    forget_user(easy);
    pool_.release(transfer->unbind());
}

}  // namespace vyk::http::client_detail
