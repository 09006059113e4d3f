/*
 * Serves HTTP/2 over TLS on loopback and breaks off on cue: a connection's first request normally
 * gets a 200 response, and a later one meets the GOAWAY, stream reset or disconnect that the Later
 * value selects. One thread accepts, and each connection has a blocking thread that feeds received
 * bytes to nghttp2, whose callbacks gather headers, record finished requests and queue frames for
 * the next send. The mutex guards the request list, the connection count and the open descriptors.
 * Destruction shuts the sockets down to wake blocked threads, then joins them.
 */
#include "support/tls_h2_test_server.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <functional>

#include <fmt/format.h>

namespace vyk::http::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kBody = "fresh";

// What one connection's session needs in its callbacks.
struct Session {
    // serve fills these fields by position, so their order matters, and nghttp2 holds a pointer to
    // the object, so it must outlive the session.
    asio::ssl::stream<tcp::socket&>& stream;
    int connection;
    std::function<void(ReceivedStream)> record;
    Later later;
    nghttp2_session* h2 = nullptr;
    // Zero until a request is answered; client streams have odd numbers from 1, so zero cannot be
    // a real one.
    int first_stream = 0;
    // The connection ends once what is queued is out.
    bool ending = false;
    // One pair per connection, overwritten by new request headers, so a request must end before
    // the next one's headers arrive for its record to be right.
    std::string method, path;
    bool failed = false;
};

ssize_t send_bytes(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                   void* user) {
    auto* session = static_cast<Session*>(user);
    boost::system::error_code error;
    // Blocks until all bytes are written, so nghttp2 can be told the full length.
    asio::write(session->stream, asio::buffer(data, length), error);
    if (error) {
        session->failed = true;
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return static_cast<ssize_t>(length);
}

int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name,
              std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
              std::uint8_t, void* user) {
    auto* session = static_cast<Session*>(user);
    const std::string_view field(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (field == ":method") {
        session->method = text;
    } else if (field == ":path") {
        session->path = text;
    }
    return 0;
}

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                  std::uint32_t* flags, nghttp2_data_source*, void*) {
    // With room for 16384 bytes, n is 5 and the body goes out in one call; the EOF flag then makes
    // nghttp2 end the stream.
    const std::size_t n = std::min(length, kBody.size());
    std::memcpy(buffer, kBody.data(), n);
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// What a reloading web server's exiting process sends: a notice that it goes away, then a
// GOAWAY with an internal error naming the last stream it took, and the end of the connection.
void go_away_reloading(Session* session) {
    nghttp2_submit_shutdown_notice(session->h2);
    // On connection 1 with streams 1 and 3 this names 1, so 3 counts as unprocessed; on connection
    // 2 nothing was answered, so it names 0 and disowns every stream.
    nghttp2_submit_goaway(session->h2, NGHTTP2_FLAG_NONE, session->first_stream,
                          NGHTTP2_INTERNAL_ERROR, nullptr, 0);
    session->ending = true;
}

int on_frame(nghttp2_session* h2, const nghttp2_frame* frame, void* user) {
    auto* session = static_cast<Session*>(user);
    // A request has ended: with its headers, or with the last frame of its body.
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
        return 0;
    }
    const int id = frame->hd.stream_id;
    // Recorded before any refusal, so the test sees refused requests too.
    session->record({session->method, session->path, session->connection});
    // Connection 1 answers its first request and goes away at its second; connection 2 goes away
    // at once; connection 3 answers again.
    if (session->later == Later::reloading && session->connection == 2) {
        go_away_reloading(session);
        return 0;
    }
    if (session->first_stream == 0) {
        session->first_stream = id;
        std::string status = "200", type = "text/plain";
        // The 7 and 12 below are the lengths of the field names. NGHTTP2_NV_FLAG_NONE makes
        // nghttp2 copy the text, so these locals need not outlive the call.
        const std::array<nghttp2_nv, 2> fields{{
            {reinterpret_cast<std::uint8_t*>(const_cast<char*>(":status")),
             reinterpret_cast<std::uint8_t*>(status.data()), 7, status.size(),
             NGHTTP2_NV_FLAG_NONE},
            {reinterpret_cast<std::uint8_t*>(const_cast<char*>("content-type")),
             reinterpret_cast<std::uint8_t*>(type.data()), 12, type.size(), NGHTTP2_NV_FLAG_NONE},
        }};
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        nghttp2_submit_response(h2, id, fields.data(), fields.size(), &provider);
        return 0;
    }
    switch (session->later) {
        case Later::goaway_refusing:
        case Later::goaway_refusing_closed:
            // Names the first stream, so this later request counts as unprocessed and may be
            // retried. Unless ending is set, serve carries on until nghttp2 wants neither to read
            // nor to write.
            nghttp2_submit_goaway(h2, NGHTTP2_FLAG_NONE, session->first_stream, NGHTTP2_NO_ERROR,
                                  nullptr, 0);
            session->ending = session->later == Later::goaway_refusing_closed;
            break;
        case Later::reset_refusing:
        case Later::reset_refusing_closed:
            nghttp2_submit_rst_stream(h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
            session->ending = session->later == Later::reset_refusing_closed;
            break;
        case Later::reloading:
            go_away_reloading(session);
            break;
        case Later::goaway_processed:
            // Names this very request as possibly processed, though no answer follows, so a client
            // cannot assume that a retry is harmless.
            nghttp2_submit_goaway(h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR, nullptr, 0);
            session->ending = true;
            break;
        case Later::closed:
        case Later::reset:
            // Sends nothing for the request; serve then ends the socket with an orderly shutdown
            // or a reset.
            session->ending = true;
            break;
    }
    return 0;
}

int choose_h2(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
              unsigned in_length, void*) {
    unsigned char* chosen = nullptr;
    if (nghttp2_select_next_protocol(&chosen, out_length, in, in_length) != 1) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

GoawayH2Server::GoawayH2Server(const TlsFiles& tls, Later later)
    : tls_(asio::ssl::context::tls_server), later_(later), acceptor_(io_) {
    tls_.use_certificate_chain_file(tls.certificate_chain);
    tls_.use_private_key_file(tls.private_key, asio::ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls_.native_handle(), choose_h2, nullptr);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last, once the socket listens and the port is known, because the thread uses the
    // members set up above.
    acceptor_thread_ = std::thread([this] { accept_loop(); });
}

GoawayH2Server::~GoawayH2Server() {
    {
        // A new connection is either already listed, and shut down here, or accept_loop sees
        // stopping_ and drops it. The lock must be released before joining, because connection
        // threads need it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        for (const int fd : open_sockets_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined first, since accept_loop appends to connection_threads_ and must be done before the
    // walk below.
    acceptor_thread_.join();
    for (auto& thread : connection_threads_) {
        thread.join();
    }
}

std::string GoawayH2Server::url(std::string_view path) const {
    return fmt::format("https://localhost:{}{}", port_, path);
}

std::vector<ReceivedStream> GoawayH2Server::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int GoawayH2Server::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void GoawayH2Server::accept_loop() {
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket(io_);
        acceptor_.accept(socket, error);
        std::lock_guard lock(mutex_);
        if (error || stopping_) {
            return;
        }
        const int connection = ++connections_;
        open_sockets_.push_back(socket.native_handle());
        connection_threads_.emplace_back([this, connection, socket = std::move(socket)]() mutable {
            serve(socket, connection);
            // Unlisting and closing share one lock: a closed descriptor's number can be reused at
            // once, and the destructor must not shut down an unrelated one.
            std::lock_guard lock(mutex_);
            open_sockets_.erase(
                std::remove(open_sockets_.begin(), open_sockets_.end(), socket.native_handle()),
                open_sockets_.end());
            boost::system::error_code ignored;
            socket.close(ignored);
        });
    }
}

void GoawayH2Server::serve(tcp::socket& socket, int connection) {
    asio::ssl::stream<tcp::socket&> stream(socket, tls_);
    boost::system::error_code error;
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) {
        return;
    }
    const auto record = [this](ReceivedStream received) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(received));
    };
    Session session{stream, connection, record, later_, nullptr, 0, false, {}, {}, false};
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, send_bytes);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_server_new(&session.h2, callbacks, &session);
    nghttp2_session_callbacks_del(callbacks);
    // HTTP/2 requires SETTINGS as the server's first frame; the first send in the loop carries it
    // out.
    nghttp2_submit_settings(session.h2, NGHTTP2_FLAG_NONE, nullptr, 0);
    std::array<std::uint8_t, 16384> buffer{};
    // Until the session has nothing more to say after a GOAWAY, or the peer leaves.
    while (!session.failed && nghttp2_session_send(session.h2) == 0 && !session.ending &&
           (nghttp2_session_want_read(session.h2) || nghttp2_session_want_write(session.h2))) {
        // Received bytes run the callbacks inside nghttp2_session_mem_recv; what they queue leaves
        // at the top of the loop, before ending is checked.
        const std::size_t got = stream.read_some(asio::buffer(buffer), error);
        if (error || nghttp2_session_mem_recv(session.h2, buffer.data(), got) < 0) {
            break;
        }
    }
    nghttp2_session_send(session.h2);
    nghttp2_session_del(session.h2);
    if (later_ == Later::reset) {
        // Zero linger makes the close in the connection's thread function send a TCP reset instead
        // of a normal end.
        socket.set_option(tcp::socket::linger(true, 0), error);
        return;  // the close resets
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace vyk::http::testing
