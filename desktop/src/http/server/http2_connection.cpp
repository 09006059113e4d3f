// HTTP/2 by prior knowledge: an nghttp2 server session fed from the socket. Each stream's
// request runs as a task of its own on the connection's worker, so the session is only ever
// touched from that one thread.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/server/body_limit.hpp"
#include "http/server/connection.hpp"

namespace vyk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kAwaitableTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::int32_t kWindowSize = 1 << 20;

struct Stream {
    std::int32_t id = 0;
    std::string method;
    std::string path;
    Headers headers;
    std::size_t header_bytes = 0;
    bool head_done = false;

    BodyBuffer body;
    std::size_t unconsumed = 0;  // bytes received but not yet returned to the flow-control window
    bool body_done = false;
    bool too_large = false;
    bool handler_done = false;
    bool closed = false;
    asio::steady_timer* waiter = nullptr;  // a read waiting for more body

    std::string response_body;
    std::size_t sent = 0;
};

// Where the peer's bytes stand in its frames: each frame's header is looked at before the
// session reads the frame.
struct FrameCursor {
    static constexpr std::size_t kHeadSize = 9;
    std::uint32_t skip = 24;  // the client preface, then each frame's payload
    std::uint8_t have = 0;    // bytes of the next header seen so far
    std::array<std::uint8_t, kHeadSize> head{};

    std::uint32_t length() const {
        return static_cast<std::uint32_t>(head[0]) << 16 |
               static_cast<std::uint32_t>(head[1]) << 8 | head[2];
    }
    std::uint8_t type() const { return head[3]; }
    std::int32_t stream_id() const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(head[5] & 0x7f) << 24 |
                                         static_cast<std::uint32_t>(head[6]) << 16 |
                                         static_cast<std::uint32_t>(head[7]) << 8 | head[8]);
    }
};

// The streams this server reset last. Frames the peer sent before it saw the reset may still
// arrive on them and are ignored. A few suffice: past them only the highest id that fell out of
// the record is kept, so a frame on a stream at or below it may be one on a forgotten reset and
// is refused once more (which costs a stream that is gone anyway), while a stream above it that
// is not in the record was never reset here.
class RecentResets {
  public:
    void add(std::int32_t id) {
        forgotten_up_to_ = std::max(forgotten_up_to_, ids_[next_]);
        ids_[next_] = id;
        next_ = (next_ + 1) % ids_.size();
    }
    bool contains(std::int32_t id) const {
        return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    }
    bool may_have_forgotten(std::int32_t id) const { return id <= forgotten_up_to_; }

  private:
    std::array<std::int32_t, 8> ids_{};  // 0 is no client stream
    std::size_t next_ = 0;
    std::int32_t forgotten_up_to_ = 0;
};

class Http2Connection final : public Connection,
                              public std::enable_shared_from_this<Http2Connection> {
  public:
    Http2Connection(Socket socket, Endpoint peer, std::shared_ptr<ServerShared> shared,
                    std::shared_ptr<ConnectionSlot> slot)
        : socket_(std::move(socket)),
          peer_(std::move(peer)),
          shared_(std::move(shared)),
          slot_(std::move(slot)),
          watchdog_(socket_.get_executor()) {}

    ~Http2Connection() override {
        if (session_ != nullptr) {
            nghttp2_session_del(session_);
        }
    }

    void stop() override {
        asio::post(slot_->home, [self = shared_from_this()] { self->go_away(); });
    }

    // `self` is this connection: the coroutine's frame keeps it alive until the close.
    runtime::Task<void> run(std::shared_ptr<Http2Connection> self, beast::flat_buffer buffer);
    runtime::Task<Result<BodyBuffer, BodyError>> read_body(std::shared_ptr<Stream> stream,
                                                           std::size_t limit);

  private:
    bool start_session();
    bool receive(const std::uint8_t* data, std::size_t size);
    bool feed(const std::uint8_t* data, std::size_t size);
    bool feed_session(const std::uint8_t* data, std::size_t size);
    void refuse_if_closed(const FrameCursor& cursor);
    bool collect_output(std::string& out);
    void schedule_write();
    runtime::Task<void> write_loop(std::string out);
    void watch_idle(std::chrono::steady_clock::time_point deadline);
    runtime::Task<void> handle_stream(std::shared_ptr<Stream> stream);
    void submit(Stream& stream, Response response);
    void go_away();
    bool idle() const { return running_handlers_ == 0 && streams_.empty(); }
    void note_idle() { slot_->idle.store(idle(), std::memory_order_relaxed); }
    bool close_when_idle() {
        if (closed_ || !idle()) {
            return false;
        }
        go_away();
        close();
        return true;
    }
    bool read_available();
    void close_if_done();
    void close();
    // The body passed its limit: what was kept goes, and its window is given back.
    void drop_body(Stream& stream) {
        stream.too_large = true;
        if (stream.unconsumed > 0 && !closed_) {
            nghttp2_session_consume(session_, stream.id, stream.unconsumed);
        }
        stream.unconsumed = 0;
        stream.body = BodyBuffer();
        wake(stream);
    }
    void wake(Stream& stream) {
        if (stream.waiter != nullptr) {
            stream.waiter->cancel();
        }
    }
    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // nghttp2 callbacks.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t flags, void* self);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t len, void* self);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error,
                               void* self);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static ssize_t read_response(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf,
                                 std::size_t length, std::uint32_t* flags,
                                 nghttp2_data_source* source, void* self);

    Socket socket_;
    Endpoint peer_;
    std::shared_ptr<ServerShared> shared_;
    std::shared_ptr<ConnectionSlot> slot_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    Timer watchdog_;
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    std::size_t running_handlers_ = 0;
    FrameCursor cursor_;
    RecentResets resets_;
    // Inside the session's read: a handler that answers at once leaves the writing to the end
    // of the read, as the session must not be asked for output from within its callbacks.
    bool receiving_ = false;
    bool writing_ = false;
    bool closed_ = false;
    bool going_away_ = false;
};

class Http2Body final : public BodySource {
  public:
    Http2Body(std::shared_ptr<Http2Connection> connection, std::shared_ptr<Stream> stream)
        : connection_(std::move(connection)), stream_(std::move(stream)) {}
    runtime::Task<Result<BodyBuffer, BodyError>> read_all(std::size_t limit) override {
        co_return co_await connection_->read_body(stream_, limit);
    }

  private:
    std::shared_ptr<Http2Connection> connection_;
    std::shared_ptr<Stream> stream_;
};

Http2Connection* self_of(void* pointer) {
    return static_cast<Http2Connection*>(pointer);
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    auto stream = std::make_shared<Stream>();
    stream->id = frame->hd.stream_id;
    stream->body = BodyBuffer(self_of(self)->shared_->limits.max_body_bytes);
    self_of(self)->streams_[stream->id] = std::move(stream);
    return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t namelen,
                               const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                               void* self) {
    auto* connection = self_of(self);
    Stream* stream = connection->find(frame->hd.stream_id);
    if (stream == nullptr || stream->head_done) {
        return 0;  // trailers carry nothing a handler reads
    }
    stream->header_bytes += namelen + valuelen + 32;
    if (stream->header_bytes > connection->shared_->limits.max_header_bytes ||
        stream->headers.size() >= connection->shared_->limits.max_header_count) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
    }
    std::string_view key(reinterpret_cast<const char*>(name), namelen);
    std::string text(reinterpret_cast<const char*>(value), valuelen);
    if (key == ":method") {
        stream->method = std::move(text);
    } else if (key == ":path") {
        stream->path = std::move(text);
    } else if (!key.starts_with(':')) {
        // :authority stays out of the header fields: such a request has no Host header.
        stream->headers.add(std::string(key), std::move(text));
    }
    return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto* connection = self_of(self);
    Stream* stream = connection->find(frame->hd.stream_id);
    if (stream == nullptr) {
        return 0;
    }
    bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !stream->head_done) {
        stream->head_done = true;
        stream->body_done = ends_stream;
        auto shared_stream = connection->streams_[stream->id];
        ++connection->running_handlers_;
        asio::co_spawn(connection->slot_->home, connection->handle_stream(std::move(shared_stream)),
                       asio::detached);
        return 0;
    }
    if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && ends_stream) {
        stream->body_done = true;
        connection->wake(*stream);
    }
    return 0;
}

int Http2Connection::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                   const std::uint8_t* data, std::size_t len, void* self) {
    auto* connection = self_of(self);
    Stream* stream = connection->find(stream_id);
    if (stream == nullptr || stream->handler_done || stream->too_large) {
        // Nobody will read these bytes; give their window back at once.
        nghttp2_session_consume(session, stream_id, len);
        return 0;
    }
    if (!stream->body.append({reinterpret_cast<const char*>(data), len})) {
        // Past the read's limit (or the server's, before a read began): nothing more is kept.
        nghttp2_session_consume(session, stream_id, len);
        connection->drop_body(*stream);
        return 0;
    }
    stream->unconsumed += len;
    connection->wake(*stream);
    return 0;
}

int Http2Connection::on_stream_close(nghttp2_session* session, std::int32_t stream_id,
                                     std::uint32_t, void* self) {
    auto* connection = self_of(self);
    auto it = connection->streams_.find(stream_id);
    if (it == connection->streams_.end()) {
        return 0;
    }
    Stream& stream = *it->second;
    stream.closed = true;
    if (stream.unconsumed > 0) {
        nghttp2_session_consume_connection(session, stream.unconsumed);
        stream.unconsumed = 0;
    }
    connection->wake(stream);
    connection->streams_.erase(it);
    return 0;
}

int Http2Connection::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        self_of(self)->resets_.add(frame->hd.stream_id);
    }
    return 0;
}

ssize_t Http2Connection::read_response(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                       std::size_t length, std::uint32_t* flags,
                                       nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Stream*>(source->ptr);
    std::size_t n = std::min(length, stream->response_body.size() - stream->sent);
    std::memcpy(buf, stream->response_body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->response_body.size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
}

bool Http2Connection::start_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return false;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_option* options = nullptr;
    nghttp2_option_new(&options);
    // Flow-control windows open only as handlers read, so an unread body cannot fill memory.
    nghttp2_option_set_no_auto_window_update(options, 1);
    // Streams are not prioritised here, and whether one is closed follows from its id (see
    // refuse_if_closed), so a closed stream is not kept.
    nghttp2_option_set_no_closed_streams(options, 1);
    int created = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        session_ = nullptr;
        return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, shared_->limits.max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kWindowSize)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<std::uint32_t>(shared_->limits.max_header_bytes)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
        return false;
    }
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindowSize);
    return true;
}

// Reads what the socket holds into the worker's one read buffer and hands it to the session at
// once, which copies what it keeps: no connection holds a read buffer of its own.
bool Http2Connection::read_available() {
    thread_local std::array<std::uint8_t, 64 * 1024> chunk;
    boost::system::error_code error;
    std::size_t n = socket_.read_some(asio::buffer(chunk), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        return true;
    }
    if (error || n == 0) {
        return false;
    }
    return receive(chunk.data(), n);
}

bool Http2Connection::receive(const std::uint8_t* data, std::size_t size) {
    last_activity_ = std::chrono::steady_clock::now();
    receiving_ = true;
    bool read = feed(data, size);
    receiving_ = false;
    if (!read) {
        return false;
    }
    schedule_write();
    return true;
}

// Hands the bytes to the session in pieces that end where a frame header begins, so the
// header is judged against the streams as everything before it left them. Once the connection
// is ending, the rest is not read.
bool Http2Connection::feed(const std::uint8_t* data, std::size_t size) {
    if (nghttp2_session_want_read(session_) == 0) {
        return true;
    }
    std::size_t fed = 0;
    std::size_t at = 0;
    while (at < size) {
        if (cursor_.skip > 0) {
            std::size_t n = std::min<std::size_t>(cursor_.skip, size - at);
            cursor_.skip -= static_cast<std::uint32_t>(n);
            at += n;
            continue;
        }
        std::size_t n = std::min<std::size_t>(FrameCursor::kHeadSize - cursor_.have, size - at);
        std::memcpy(cursor_.head.data() + cursor_.have, data + at, n);
        cursor_.have = static_cast<std::uint8_t>(cursor_.have + n);
        if (cursor_.have < FrameCursor::kHeadSize) {
            break;
        }
        if (!feed_session(data + fed, at - fed)) {
            return false;
        }
        fed = at;
        at += n;
        refuse_if_closed(cursor_);
        if (nghttp2_session_want_read(session_) == 0) {
            return true;
        }
        cursor_.have = 0;
        cursor_.skip = cursor_.length();
    }
    return feed_session(data + fed, size - fed);
}

bool Http2Connection::feed_session(const std::uint8_t* data, std::size_t size) {
    return size == 0 || nghttp2_session_mem_recv(session_, data, size) >= 0;
}

// A DATA or HEADERS frame on a client stream that is no longer open. The session knows only
// the streams still open (closed ones are not kept) and ignores such a frame, so a closed one
// is told by its id: at or below the highest the client opened, and not open. One this server
// reset is left to be ignored, as the peer may have sent on it before the reset reached it;
// one that may be a reset no longer remembered is refused with a reset of its own. Any other
// was answered, reset by the client or skipped, and a frame on it is a connection error, as the
// session makes it while the stream is still half-closed (remote) in the read that closed it.
// An open or half-closed stream keeps the session's own rules.
void Http2Connection::refuse_if_closed(const FrameCursor& cursor) {
    const std::uint8_t type = cursor.type();
    const std::int32_t id = cursor.stream_id();
    if ((type != NGHTTP2_DATA && type != NGHTTP2_HEADERS) || id % 2 == 0 ||
        id > nghttp2_session_get_last_proc_stream_id(session_) ||
        nghttp2_session_want_read(session_) == 0 ||
        nghttp2_session_find_stream(session_, id) != nullptr || resets_.contains(id)) {
        return;
    }
    if (resets_.may_have_forgotten(id)) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_STREAM_CLOSED);
        return;
    }
    nghttp2_session_terminate_session(session_, NGHTTP2_STREAM_CLOSED);
}

bool Http2Connection::collect_output(std::string& out) {
    out.clear();
    while (out.size() < 64 * 1024) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            close();
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return !out.empty() && !closed_;
}

void Http2Connection::schedule_write() {
    if (writing_ || closed_ || receiving_) {
        return;
    }
    // Write directly while the socket takes everything; only a remainder waits in the loop,
    // so a small answer costs no hand-off to another task.
    std::string out;
    while (collect_output(out)) {
        boost::system::error_code error;
        std::size_t done = 0;
        while (!error && done < out.size()) {
            done += socket_.write_some(asio::buffer(out.data() + done, out.size() - done), error);
        }
        if (error == asio::error::would_block || error == asio::error::try_again) {
            writing_ = true;
            out.erase(0, done);
            asio::co_spawn(slot_->home, write_loop(std::move(out)), asio::detached);
            return;
        }
        if (error) {
            close();
            return;
        }
    }
    close_if_done();
}

runtime::Task<void> Http2Connection::write_loop(std::string out) {
    auto self = shared_from_this();
    while (!closed_ && !out.empty()) {
        auto [error, n] = co_await asio::async_write(socket_, asio::buffer(out), kAwaitableTuple);
        (void)n;
        if (error) {
            close();
            break;
        }
        if (!collect_output(out)) {
            break;
        }
    }
    writing_ = false;
    close_if_done();
}

// A plain timer wait rather than a task of its own: an idle connection holds no coroutine for it.
void Http2Connection::watch_idle(std::chrono::steady_clock::time_point deadline) {
    watchdog_.expires_at(deadline);
    watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        if (!self || self->closed_ || (error && error != asio::error::operation_aborted)) {
            return;
        }
        const auto timeout = self->shared_->limits.idle_timeout;
        const auto now = std::chrono::steady_clock::now();
        if (now < self->last_activity_ + timeout) {
            self->watch_idle(self->last_activity_ + timeout);
        } else if (self->running_handlers_ > 0) {
            // Not idle while a handler runs: look again later, not at once, which would spin.
            self->watch_idle(now + timeout);
        } else {
            self->go_away();
            self->close();
        }
    });
}

runtime::Task<void> Http2Connection::handle_stream(std::shared_ptr<Stream> stream) {
    auto self = shared_from_this();
    // The head is complete (trailers are not kept), so the request takes its fields over.
    Request request(stream->method, stream->path, std::move(stream->headers), peer_,
                    stream->body_done ? nullptr : std::make_shared<Http2Body>(self, stream));
    Response response = co_await answer_request(*shared_, request);
    stream->handler_done = true;
    --running_handlers_;
    note_idle();
    last_activity_ = std::chrono::steady_clock::now();
    if (stream->unconsumed > 0 && !closed_) {
        nghttp2_session_consume(session_, stream->id, stream->unconsumed);
        stream->unconsumed = 0;
    }
    stream->body = BodyBuffer();
    if (!stream->closed && !closed_) {
        submit(*stream, std::move(response));
        schedule_write();
    }
    close_if_done();
}

void Http2Connection::submit(Stream& stream, Response response) {
    bool head = stream.method == "HEAD";
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(response.status));
    bool has_length = false;
    for (const auto& [name, value] : response.headers.fields()) {
        std::string lower;
        for (char c : name) {
            lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
            lower == "transfer-encoding" || lower == "upgrade") {
            continue;
        }
        has_length = has_length || lower == "content-length";
        fields.emplace_back(std::move(lower), value);
    }
    const bool bodiless_status = status_has_no_body(response.status);
    if (!has_length && !bodiless_status) {
        fields.emplace_back("content-length", std::to_string(response.body.size()));
    }
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (auto& [name, value] : fields) {
        nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                                 reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                                 value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    if (head || bodiless_status || response.body.empty()) {
        nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(), nullptr);
        return;
    }
    stream.response_body = std::move(response.body);
    stream.sent = 0;
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_response;
    nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(), &provider);
}

runtime::Task<Result<BodyBuffer, BodyError>> Http2Connection::read_body(
    std::shared_ptr<Stream> stream, std::size_t limit) {
    auto self = shared_from_this();
    // A declared length over the limit is refused before its bytes arrive.
    auto declared = stream->headers.get("content-length");
    if (!stream->body.limit_to(limit) ||
        (declared && declares_more_than(*declared, stream->body.limit()))) {
        drop_body(*stream);
    }
    asio::steady_timer waiter(socket_.get_executor());
    auto deadline = std::chrono::steady_clock::now() + shared_->limits.body_timeout;
    while (true) {
        if (stream->too_large) {
            co_return body_too_large();
        }
        if (stream->body_done) {
            co_return std::move(stream->body);
        }
        if (stream->closed || closed_) {
            co_return body_failed("the stream was closed before its body ended");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return body_failed("timed out reading the request body");
        }
        // Reopen the window for what was taken so far, so the peer sends the rest.
        if (stream->unconsumed > 0) {
            nghttp2_session_consume(session_, stream->id, stream->unconsumed);
            stream->unconsumed = 0;
            schedule_write();
        }
        waiter.expires_at(deadline);
        stream->waiter = &waiter;
        co_await waiter.async_wait(kAwaitableTuple);
        stream->waiter = nullptr;
    }
}

void Http2Connection::go_away() {
    if (going_away_ || closed_ || session_ == nullptr) {
        return;
    }
    going_away_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    schedule_write();
}

void Http2Connection::close_if_done() {
    if (closed_ || writing_ || receiving_) {
        return;
    }
    if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        close();
    } else if (going_away_ && running_handlers_ == 0 && streams_.empty()) {
        close();
    }
}

void Http2Connection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    watchdog_.cancel();
    for (auto& [id, stream] : streams_) {
        wake(*stream);
    }
}

runtime::Task<void> Http2Connection::run([[maybe_unused]] std::shared_ptr<Http2Connection> self,
                                         beast::flat_buffer buffer) {
    ConnectionRegistration registration(shared_, weak_from_this());
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);  // for the direct writes; reads stay asynchronous
    if (!start_session()) {
        co_return;
    }
    slot_->close_idle = [weak = weak_from_this()] {
        auto connection = weak.lock();
        return connection && connection->close_when_idle();
    };
    watch_idle(last_activity_ + shared_->limits.idle_timeout);
    auto first = buffer.data();
    if (!receive(static_cast<const std::uint8_t*>(first.data()), first.size())) {
        close();
    }
    buffer = {};
    // After the first bytes, so the streams they opened are answered before the connection goes.
    if (shared_->stopping) {
        go_away();
    }
    note_idle();
    while (!closed_) {
        auto error = co_await wait_readable(socket_);
        if (error || closed_) {
            break;
        }
        if (!read_available()) {
            break;
        }
        note_idle();
        close_if_done();
    }
    close();
    // Handlers still running hold the connection; their answers are dropped.
}

}  // namespace

runtime::Task<void> run_http2(Socket socket, beast::flat_buffer buffer, Endpoint peer,
                              std::shared_ptr<ServerShared> shared,
                              std::shared_ptr<ConnectionSlot> slot) {
    // Not a coroutine itself: an idle connection then holds one frame fewer.
    auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(peer),
                                                        std::move(shared), std::move(slot));
    Http2Connection& served = *connection;
    return served.run(std::move(connection), std::move(buffer));
}

}  // namespace vyk::http
