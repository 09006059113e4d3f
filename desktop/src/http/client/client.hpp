#pragma once
// The project's HTTP client (libcurl underneath): requests towards the Korva server, the
// identity provider, downloads and the page's own requests. A coroutine awaits an answer
// without holding a worker thread; its transfer runs on the one transfer loop of its run time
// (client_service.hpp), whose connections and transfer handles every client reuses, and the
// coroutine goes on on its own loop.
//
//   auto client = http::Client::create({.total_timeout = 30s, .user_agent = "VYK-Desktop/1.0"});
//   auto response = co_await (*client)->send(std::move(request));   // status and headers
//   auto body = co_await response->body.read_all(limit);           // then the body
//
// TLS peers are always verified, against the system's store or, when the environment
// variable SSL_CERT_FILE names a file, against that file instead. Nothing here throws.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "http/client/client_error.hpp"
#include "http/client/client_form.hpp"
#include "http/client/client_once.hpp"
#include "http/client/client_reason_phrase.hpp"
#include "http/message/headers.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

namespace client_detail {
class Multi;
class Transfer;
}  // namespace client_detail

struct ClientSettings {
    // From the start of the request until the last byte of the answer's body; none: no limit.
    std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
    // None: the requests carry no User-Agent header at all.
    std::optional<std::string> user_agent = std::nullopt;
    // Redirects followed in a row; 0 hands the redirect answer itself to the caller.
    unsigned max_redirects = 10;
    // Whether "Authorization" and "Cookie" headers go along to a redirect target on another
    // host, port or scheme.
    bool credentials_to_other_hosts = false;
    // Certificate authorities to trust instead of the system's; none reads SSL_CERT_FILE
    // when the client is made.
    std::optional<std::string> ca_file = std::nullopt;
};

// A form body, sent as application/x-www-form-urlencoded.
struct Form {
    FormFields fields;
};

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order, after the Host and the client's User-Agent. A field with an empty
    // value is sent empty. The client adds no Accept, Expect or Content-Type of its own, except
    // the form's Content-Type when the fields name none.
    Headers headers;
    // No body, the bytes of a body, or a form.
    std::variant<std::monostate, std::string, Form> body;
};

// The body of an answer, read as it arrives. Dropping it before the end stops the transfer.
class ClientBodyReader {
  public:
    ClientBodyReader() = default;
    ClientBodyReader(std::shared_ptr<client_detail::Multi> multi,
                     std::shared_ptr<client_detail::Transfer> transfer);
    ClientBodyReader(ClientBodyReader&&) noexcept = default;
    ClientBodyReader& operator=(ClientBodyReader&& other) noexcept;
    ~ClientBodyReader();

    // The bytes that arrived since the last call (waiting for some when none are there), or
    // none once the body has ended. A failure (broken connection, time limit, cancel) ends it.
    runtime::Task<ClientResult<std::optional<std::string>>> next_chunk();

    // The rest of the body. More than `limit` bytes stop the transfer with a too_large error.
    runtime::Task<ClientResult<std::string>> read_all(
        std::optional<std::size_t> limit = std::nullopt);

    // Stops the transfer; a waiting or later read ends with a cancelled error. Safe from any
    // thread while a read waits, but not while the reader itself is moved or destroyed.
    void cancel();

  private:
    std::shared_ptr<client_detail::Multi> multi_;
    std::shared_ptr<client_detail::Transfer> transfer_;
};

struct ClientResponse {
    int status = 0;
    // The phrase of the status line as the server sent it (HTTP/2 sends none); messages use
    // standard_reason_phrase(status).
    std::string reason;
    Headers headers;
    // The URL that answered, after redirects.
    std::string url;
    ClientBodyReader body;
};

// An answer with its whole body.
struct ClientFullResponse {
    int status = 0;
    std::string reason;
    Headers headers;
    std::string url;
    std::string body;
};

class Client {
  public:
    // Fails only when the transfer library cannot be set up.
    static Result<std::shared_ptr<Client>> create(ClientSettings settings = {});

    explicit Client(ClientSettings settings);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    const ClientSettings& settings() const { return settings_; }

    // Sends the request and waits for the head of the final answer (after redirects). A
    // failure means no answer arrived. Honours the cancellation slot of the awaiting
    // coroutine (a terminal cancel ends the wait with a cancelled error).
    runtime::Task<ClientResult<ClientResponse>> send(ClientRequest request);

    // send() and read_all(limit) in one.
    runtime::Task<ClientResult<ClientFullResponse>> fetch(
        ClientRequest request, std::optional<std::size_t> limit = std::nullopt);

  private:
    ClientSettings settings_;
};

// A client built on first use and shared by all later callers; first callers that arrive
// together get the same one. Meant as a function-local static or a long-lived member:
//   static http::SharedClient proxy_http_client{{.total_timeout = 30s, ...}};
//   auto client = proxy_http_client.get();
class SharedClient {
  public:
    explicit SharedClient(ClientSettings settings) : settings_(std::move(settings)) {}
    Result<std::shared_ptr<Client>> get();

  private:
    ClientSettings settings_;
    OnceCell<Result<std::shared_ptr<Client>>> cell_;
};

}  // namespace vyk::http
