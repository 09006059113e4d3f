#pragma once
// An HTTP/2 server over TLS for the client tests, on 127.0.0.1 with a port of its own: each
// connection answers its first request, and a later request on it finds the connection going
// away, as at a server whose idle time ended just as the request arrived. How it goes away is
// the server's `Later`: by default a GOAWAY that names the first stream as the last one
// processed, so the later stream is refused unanswered.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_certs.hpp"

namespace vyk::http::testing {

struct ReceivedStream {
    std::string method;
    std::string path;
    int connection = 0;  // counted from 1
};

// What a later stream on a connection meets.
enum class Later {
    // GOAWAY naming the first stream: the later one was never processed.
    goaway_refusing,
    // The same, and the connection ends right after.
    goaway_refusing_closed,
    // RST_STREAM with REFUSED_STREAM: never processed either.
    reset_refusing,
    // The same, and the connection ends right after.
    reset_refusing_closed,
    // A notice of going away, then a GOAWAY with an internal error naming the first stream, and
    // the connection ends; the first stream on the next connection meets the same, naming no
    // stream, and the connection after that answers: a web server's exiting process at a
    // graceful reload, which drops the new connections it took too.
    reloading,
    // GOAWAY naming the later stream as processed, then the connection ends unanswered.
    goaway_processed,
    // The connection ends under the later stream, with no word on it.
    closed,
    // The same with a reset.
    reset,
};

class GoawayH2Server {
  public:
    explicit GoawayH2Server(const TlsFiles& tls, Later later = Later::goaway_refusing);
    ~GoawayH2Server();
    GoawayH2Server(const GoawayH2Server&) = delete;
    GoawayH2Server& operator=(const GoawayH2Server&) = delete;

    std::string url(std::string_view path) const;
    std::vector<ReceivedStream> received() const;
    int connections() const;

  private:
    void accept_loop();
    void serve(boost::asio::ip::tcp::socket& socket, int connection);

    boost::asio::ssl::context tls_;
    Later later_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread acceptor_thread_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    int connections_ = 0;
    std::vector<ReceivedStream> received_;
    std::vector<int> open_sockets_;
    std::vector<std::thread> connection_threads_;
};

}  // namespace vyk::http::testing
