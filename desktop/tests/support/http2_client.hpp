/*
 * Speaks HTTP/2 to a local server on the calling thread, with nghttp2 handling the protocol and
 * this code moving the bytes. A request is queued in the session and flushed to the socket;
 * run_until then alternates between sending and reading until a condition holds. Bytes read are
 * fed to the session, whose callbacks fill the answers by stream id and the list of frames.
 * Nothing arrives between calls, so a test has to call run_until before it looks at an answer.
 */
#pragma once
// A blocking HTTP/2 client over a loopback socket, built on an nghttp2 client session, for tests
// that need what curl does not show: a request body that never ends, and every frame the
// server sends (RST_STREAM with its error code among them).

#include <nghttp2/nghttp2.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::testing {

struct Http2Frame {
    std::uint8_t type = 0;
    std::int32_t stream_id = 0;
    std::uint8_t flags = 0;
    std::uint32_t error_code = 0;  // RST_STREAM and GOAWAY
};

struct Http2Answer {
    std::string status;
    std::string body;
    // Covers only the server's half of the stream. With an endless body, `ended` can be true while
    // `closed` stays false, because the client has not finished its own half.
    bool ended = false;            // END_STREAM seen
    bool reset = false;            // RST_STREAM seen
    std::uint32_t reset_code = 0;  // its error code
    bool closed = false;           // the stream is closed on both sides
};

class Http2Client {
  public:
    explicit Http2Client(unsigned short port) : socket_(context_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        nghttp2_session_client_new(&session_, callbacks, this);
        // The session keeps its own copy of the callbacks, so this object can go at once.
        nghttp2_session_callbacks_del(callbacks);
        // A client has to open with a SETTINGS frame, even an empty one. The session puts the
        // connection preface in front of it when flush first sends.
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
        flush();
    }
    ~Http2Client() { nghttp2_session_del(session_); }
    // The session holds the address of this object as its user data, so a copy would leave
    // callbacks writing to the wrong client.
    Http2Client(const Http2Client&) = delete;
    Http2Client& operator=(const Http2Client&) = delete;

    // Opens a stream. With `endless`, the body never ends: it goes on as long as the flow-control
    // windows allow, until the stream is closed. Otherwise `body` is sent and ended.
    std::int32_t request(const std::string& method, const std::string& path,
                         const std::string& body, bool endless = false) {
        std::vector<std::pair<std::string, std::string>> fields = {
            {":method", method}, {":scheme", "http"}, {":authority", "a"}, {":path", path}};
        std::vector<nghttp2_nv> nva;
        // The entries point into the strings of `fields`. With no flags set, nghttp2 copies names
        // and values during the submit call, so the strings need to live only until then.
        for (auto& [name, value] : fields) {
            nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                                     reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                                     value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        // The session keeps a raw pointer to the source and reads from it during later flushes. On
        // the heap its address stays the same when ownership moves into the map.
        auto source = std::make_unique<BodySource>(BodySource{body, 0, endless});
        nghttp2_data_provider provider{};
        provider.source.ptr = source.get();
        provider.read_callback = read_body;
        bool has_body = endless || !body.empty();
        // Without a provider the HEADERS frame itself ends the stream, so an empty body sends no
        // DATA frame.
        std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                                 has_body ? &provider : nullptr, nullptr);
        if (id < 0) {
            throw std::runtime_error(nghttp2_strerror(id));
        }
        sources_[id] = std::move(source);
        flush();
        return id;
    }

    // Exchanges frames until `done` holds, the server closes, or the time is up; whether `done`
    // held.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !exchange(static_cast<int>(left.count()))) {
                // Asks once more, because the last round may have delivered what was awaited just
                // before the server closed. Since `done` is also tested before the time, a
                // condition that already holds succeeds even with a limit of zero.
                return done();
            }
        }
        return true;
    }

    // An id that nothing has arrived for yields an empty answer. The reference stays valid as
    // other streams are added, because map nodes do not move.
    const Http2Answer& answer(std::int32_t id) { return answers_[id]; }
    const std::vector<Http2Frame>& frames() const { return frames_; }
    // Body bytes sent on a stream so far.
    std::size_t sent(std::int32_t id) const {
        auto it = sources_.find(id);
        // Counts the bytes handed to the session. The source is kept after the stream closes, so
        // the total can still be read then.
        return it == sources_.end() ? 0 : it->second->offset;
    }

  private:
    struct BodySource {
        std::string bytes;
        std::size_t offset = 0;
        bool endless = false;
    };

    // One round: whatever the session has to send goes out, then what arrives within the time
    // is read. False once the socket is closed or failed.
    bool exchange(int timeout_ms) {
        if (!flush()) {
            return false;
        }
        pollfd watched{socket_.native_handle(), POLLIN, 0};
        // Waits at most 50 ms even with 5000 ms left, so run_until tests its condition regularly
        // on a quiet socket. A timeout counts as a good round, a poll error as a failed one.
        int ready = ::poll(&watched, 1, std::min(timeout_ms, 50));
        if (ready <= 0) {
            return ready == 0;
        }
        char chunk[16384];
        boost::system::error_code error;
        std::size_t n = socket_.read_some(boost::asio::buffer(chunk), error);
        if (error || n == 0) {
            return false;
        }
        if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(chunk), n) <
            0) {
            return false;
        }
        // Reading can queue replies such as a SETTINGS acknowledgement, and a window update from
        // the server lets a stalled body go on, so the output is flushed again.
        return flush();
    }

    bool flush() {
        while (true) {
            const std::uint8_t* data = nullptr;
            // The returned bytes belong to the session and last only until the next call, so they
            // are written out completely first. Zero means nothing can be sent now, which is also
            // how an endless body stops once the flow-control window is used up.
            ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n <= 0) {
                return n == 0;
            }
            boost::system::error_code error;
            boost::asio::write(socket_, boost::asio::buffer(data, static_cast<std::size_t>(n)),
                               error);
            if (error) {
                return false;
            }
        }
    }

    static Http2Client& self(void* pointer) { return *static_cast<Http2Client*>(pointer); }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& body = *static_cast<BodySource*>(source->ptr);
        if (body.endless) {
            std::memset(buf, 'e', length);
            // The end flag is never set here, so the session asks for more whenever the window
            // allows.
            body.offset += length;
            return static_cast<ssize_t>(length);
        }
        std::size_t n = std::min(length, body.bytes.size() - body.offset);
        std::memcpy(buf, body.bytes.data() + body.offset, n);
        body.offset += n;
        // The end flag goes with the last bytes, not with an extra empty read. If `length` were
        // 16384, a body of 20000 bytes would go out as 16384 and then 3616 with the flag.
        if (body.offset == body.bytes.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        }
        return static_cast<ssize_t>(n);
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        Http2Frame seen{frame->hd.type, frame->hd.stream_id, frame->hd.flags, 0};
        if (frame->hd.type == NGHTTP2_RST_STREAM) {
            seen.error_code = frame->rst_stream.error_code;
            auto& answer = self(user).answers_[frame->hd.stream_id];
            answer.reset = true;
            answer.reset_code = frame->rst_stream.error_code;
        } else if (frame->hd.type == NGHTTP2_GOAWAY) {
            seen.error_code = frame->goaway.error_code;
        }
        // The type has to be checked too, because the same flag bit means an acknowledgement on
        // SETTINGS and PING frames.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
            (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
            self(user).answers_[frame->hd.stream_id].ended = true;
        }
        self(user).frames_.push_back(seen);
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t, void* user) {
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
            // Assigning instead of appending means a final status replaces an interim one such as
            // 100.
            self(user).answers_[frame->hd.stream_id].status.assign(
                reinterpret_cast<const char*>(value), valuelen);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t len, void* user) {
        // A body may come in many chunks, in order within its stream, so each is appended.
        self(user).answers_[stream_id].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* user) {
        self(user).answers_[stream_id].closed = true;
        return 0;
    }

    boost::asio::io_context context_;
    // Must follow context_, which it is built on; members are created in this order and destroyed
    // in reverse.
    boost::asio::ip::tcp::socket socket_;
    nghttp2_session* session_ = nullptr;
    // Outlives the session, which the destructor body deletes before the members go, so the
    // session's pointers into it never dangle.
    std::map<std::int32_t, std::unique_ptr<BodySource>> sources_;
    std::map<std::int32_t, Http2Answer> answers_;
    std::vector<Http2Frame> frames_;
};

}  // namespace vyk::testing
