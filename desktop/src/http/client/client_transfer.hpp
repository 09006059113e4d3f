#pragma once
// One request of the HTTP client: what goes out, what the callbacks have received so far, and
// the coroutine that waits for it. While it runs it borrows an easy handle of its multi handle;
// the multi handle fills it in under its own lock and wakes the waiting coroutine once per batch
// of network events, so a small answer (head, body and end in one read) costs one wake-up.

#include <curl/curl.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client/client.hpp"

namespace vyk::http::client_detail {

class Multi;

// What the awaiting side sees of a transfer.
struct TransferState {
    bool head_ready = false;
    int status = 0;
    std::string reason;
    Headers headers;
    std::string url;
    // Body bytes not yet taken by the reader.
    std::string body;
    // The write callback held back a block because `body` was full; the reader resumes it.
    bool paused = false;
    bool finished = false;
    std::optional<ClientError> error;
};

// Sets the options that every request of every client shares on a new easy handle.
bool set_shared_options(CURL* easy);

class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    // Checks the request and builds what goes out, or says why it cannot be sent.
    static ClientResult<std::shared_ptr<Transfer>> prepare(ClientRequest request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Under the multi handle's lock. bind() sets the options of this request on a pooled
    // handle (which keeps the shared ones); unbind() gives the handle back.
    ClientResult<void> bind(CURL* easy, Multi& multi, const ClientSettings& settings);
    CURL* unbind();
    CURL* easy() const { return easy_; }
    // When the transfer ended with `code`: whether it goes out once more, on a new connection
    // (and is set up for that). See the definition for when.
    bool prepare_resend(CURLcode code);
    void complete(CURLcode code);
    // The server turned away unprocessed what went out on the connection between these ports.
    void refused_on_connection(int local_port, int peer_port);
    // The server of the connection between these ports is going away, having processed no
    // stream after `last_stream`.
    void going_away(int local_port, int peer_port, std::uint32_t last_stream);
    // Ends the transfer with this error unless it ended already.
    void abort(ClientError error);

    // Outside every lock: resumes the waiting coroutine, if one waits. `at_once` lets it run on
    // this thread when this thread runs its executor; otherwise it is posted. True when one
    // was resumed.
    bool wake(bool at_once);

    // Runs `inspect` under the lock; returns its answer.
    template <typename F>
    auto with_state(F&& inspect) {
        std::lock_guard lock(mutex_);
        return inspect(state_);
    }

    // Waits until `ready` (checked under the lock) holds. `on_cancel` runs when the awaiting
    // coroutine is cancelled while it waits.
    runtime::Task<void> wait_until(std::function<bool(const TransferState&)> ready,
                                   std::function<void()> on_cancel);

  private:
    friend bool set_shared_options(CURL* easy);
    Transfer() = default;
    struct Block {
        int status = 0;
        std::string reason;
        Headers headers;
    };
    using Waiter = std::function<void(bool at_once)>;

    static int on_send(void* self, char* peer, char* local, int peer_port, int local_port);
    static int on_note(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    void header_line(std::string_view line);
    size_t body_bytes(std::string_view bytes);
    void publish_head_locked();
    void changed_locked();
    void touched();

    template <typename Token>
    auto async_wait_change(std::uint64_t seen, std::function<void()> on_cancel, Token&& token);

    CURL* easy_ = nullptr;
    Multi* multi_ = nullptr;
    std::string method_;
    std::string url_;
    bool has_body_ = false;
    curl_slist* header_list_ = nullptr;
    std::string request_body_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    bool follows_redirects_ = false;
    // Under the multi handle's lock: the header block being received.
    Block block_;
    bool head_published_ = false;
    // Under the multi handle's lock: whether the request went out, whether any byte of an answer
    // came since, and whether a second sending of it was refused.
    bool sent_ = false;
    bool answered_since_sent_ = false;
    bool resend_refused_ = false;
    int resends_ = 0;
    // The ports of the connection the request last went out on, and whether the server turned
    // the request away there unprocessed.
    int sent_local_port_ = 0;
    int sent_peer_port_ = 0;
    bool refused_on_open_connection_ = false;
    // The HTTP/2 stream it last went out as (0 over HTTP/1.1), and whether its server, going
    // away, named an earlier stream as the last it may have processed.
    std::uint32_t stream_id_ = 0;
    bool beyond_last_stream_ = false;
    // When the client's time limit for the whole exchange runs out, if it has one.
    std::optional<std::chrono::steady_clock::time_point> deadline_;

    std::mutex mutex_;
    TransferState state_;
    std::uint64_t version_ = 0;
    Waiter waiter_;
};

template <typename Token>
auto Transfer::async_wait_change(std::uint64_t seen, std::function<void()> on_cancel,
                                 Token&& token) {
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void()>(
        [self = shared_from_this(), seen, on_cancel = std::move(on_cancel)](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            // The coroutine's executor, kept busy while it sleeps so its io_context does not
            // run out of work.
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            Waiter fire = [shared, slot, work](bool at_once) mutable {
                auto resume = [shared, slot]() mutable {
                    slot.clear();
                    std::move (*shared)();
                };
                if (at_once) {
                    asio::dispatch(work, std::move(resume));
                } else {
                    asio::post(work, std::move(resume));
                }
            };
            if (slot.is_connected()) {
                slot.assign([on_cancel](asio::cancellation_type type) {
                    if ((type & asio::cancellation_type::terminal) !=
                        asio::cancellation_type::none) {
                        on_cancel();
                    }
                });
            }
            std::unique_lock lock(self->mutex_);
            if (self->version_ != seen) {
                lock.unlock();
                fire(false);
                return;
            }
            self->waiter_ = std::move(fire);
        },
        token);
}

}  // namespace vyk::http::client_detail
