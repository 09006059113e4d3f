#pragma once
// A blocking HTTP call with libcurl, for tests: HTTP/1.1 or HTTP/2 by prior knowledge, any
// method and headers, the answer's status, headers and body. Also a raw exchange over a plain
// socket for bytes no well-behaved client sends.

#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/patience.hpp"

namespace vyk::testing {

struct FetchCall {
    FetchCall(std::string method, std::string url, std::vector<std::string> headers = {},
              std::optional<std::string> body = std::nullopt, bool http2 = false)
        : method(std::move(method)),
          url(std::move(url)),
          headers(std::move(headers)),
          body(std::move(body)),
          http2(http2) {}

    std::string method;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header curl adds
    std::optional<std::string> body;
    bool http2 = false;
};

struct FetchReply {
    long status = 0;
    long version = 0;  // 11 or 2
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string error;                                         // curl's, when the call failed

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// One easy handle; calls through the same Fetcher reuse its connection (keep-alive).
class Fetcher {
  public:
    Fetcher() : curl_(curl_easy_init()) {}
    ~Fetcher() { curl_easy_cleanup(curl_); }
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    FetchReply fetch(const FetchCall& call) {
        FetchReply reply;
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, call.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(kPatience.count()));
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION,
                         call.http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
        if (call.method == "HEAD") {
            curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
        } else if (call.method != "GET" || call.body) {
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        }
        if (call.body) {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, call.body->data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.body->size()));
        }
        curl_slist* list = nullptr;
        for (const auto& header : call.headers) {
            list = curl_slist_append(list, header.c_str());
        }
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Fetcher::on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Fetcher::on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
        CURLcode code = curl_easy_perform(curl_);
        curl_slist_free_all(list);
        if (code != CURLE_OK) {
            reply.error = curl_easy_strerror(code);
            return reply;
        }
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
        long version = 0;
        curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &version);
        reply.version = version == CURL_HTTP_VERSION_2_0 ? 2 : 11;
        return reply;
    }

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<FetchReply*>(user)->body.append(data, size * count);
        return size * count;
    }
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* reply = static_cast<FetchReply*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            reply->headers.clear();  // a 100 Continue came first
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
                value.remove_suffix(1);
            }
            reply->headers.emplace_back(std::move(name), std::string(value));
        }
        return size * count;
    }

    CURL* curl_;
};

inline FetchReply fetch(const FetchCall& call) {
    Fetcher fetcher;
    return fetcher.fetch(call);
}

struct RawReply {
    std::string received;
    // The server ended the connection, rather than the client giving up waiting for it.
    bool closed_by_server = false;
};

// Sends the bytes, then reads until the server closes (for at most kPatience).
inline RawReply raw_call(unsigned short port, std::string_view bytes) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    if (error) {
        return {"connect failed: " + error.message()};
    }
    // A server that never answers fails the test instead of hanging it.
    timeval limit{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    boost::asio::write(socket, boost::asio::buffer(bytes), error);
    RawReply reply;
    char chunk[4096];
    while (true) {
        std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
        if (error) {
            break;
        }
        reply.received.append(chunk, n);
    }
    reply.closed_by_server =
        error != boost::asio::error::would_block && error != boost::asio::error::try_again;
    return reply;
}

// What the server sent; empty when it closed without answering.
inline std::string raw_exchange(unsigned short port, std::string_view bytes) {
    return raw_call(port, bytes).received;
}

}  // namespace vyk::testing
