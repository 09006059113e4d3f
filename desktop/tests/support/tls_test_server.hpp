#pragma once
// A scripted HTTP/1.1 server for the client tests, over plain TCP or TLS on 127.0.0.1 with a
// port of its own. Each connection runs on its own thread; the script decides per request
// what goes back on the wire, byte for byte: an answer, a stall, a broken connection.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_certs.hpp"

namespace vyk::http::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;
    // In the order they arrived.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // which accepted connection carried it, counted from 1

    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_names() const;
};

class TestServer;

// One request as the script sees it, with the means to answer on its connection.
class Exchange {
  public:
    const ReceivedRequest& request;

    void write(std::string_view bytes);
    // Ends the connection at once, without an answer or mid-answer.
    void close();
    // Ends it with a reset instead of an orderly close.
    void reset();
    // Never answers: waits until the server stops.
    void stall();
    // Waits until the client goes away (or the server stops); true when the client did.
    bool wait_for_client_close(std::chrono::milliseconds limit);

    Exchange(const ReceivedRequest& r, std::function<void(std::string_view)> write,
             std::function<void(bool reset)> close,
             std::function<bool(std::chrono::milliseconds)> wait, TestServer& server)
        : request(r),
          write_(std::move(write)),
          close_(std::move(close)),
          wait_(std::move(wait)),
          server_(server) {}

  private:
    std::function<void(std::string_view)> write_;
    std::function<void(bool reset)> close_;
    std::function<bool(std::chrono::milliseconds)> wait_;
    TestServer& server_;
};

// A complete answer with Content-Length.
std::string answer(int status, std::string_view reason, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

class TestServer {
  public:
    using Script = std::function<void(Exchange&)>;

    // Plain HTTP, or TLS with these files. With an idle time, a connection that carries no next
    // request that long after an answer is closed by the server, as servers and load balancers
    // do: over TLS with a close_notify alert, then the socket.
    explicit TestServer(Script script, std::optional<TlsFiles> tls = std::nullopt,
                        std::optional<std::chrono::milliseconds> idle_time = std::nullopt);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:port" or "https://localhost:port" followed by the path.
    std::string url(std::string_view path = "/") const;
    std::string url_on(std::string_view host, std::string_view path) const;

    std::vector<ReceivedRequest> received() const;
    int connections() const;
    // Waits until `count` connections were closed for their idle time, or the time runs out;
    // true when they were.
    bool wait_idle_closes(int count, std::chrono::milliseconds limit) const;

    void stop();
    bool stopping() const;
    // Waits until the server stops or the time runs out.
    void wait_stopped(std::chrono::milliseconds limit) const;

  private:
    void accept_loop();
    template <typename Stream>
    void serve(Stream& stream, boost::asio::ip::tcp::socket& socket, int connection);

    Script script_;
    std::optional<boost::asio::ssl::context> tls_;
    std::optional<std::chrono::milliseconds> idle_time_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread acceptor_thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    int connections_ = 0;
    int idle_closes_ = 0;
    std::vector<ReceivedRequest> received_;
    std::vector<int> open_sockets_;
    std::vector<std::thread> connection_threads_;
};

// A script that keeps no connection past its first answer: a later request on a connection
// finds it closed under it, before any byte of an answer, as at a server whose idle time ran out
// just as the request arrived. `reply` answers the first request of each connection.
// `reset` ends those connections with a reset instead of an orderly close.
TestServer::Script closes_under_later_requests(TestServer::Script reply, bool reset = false);

}  // namespace vyk::http::testing
