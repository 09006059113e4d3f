#pragma once
// One request as layers and handlers see it, whatever protocol carried it.

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message/headers.hpp"
#include "http/server/body.hpp"
#include "runtime/run_time.hpp"

namespace vyk::http {

using Endpoint = boost::asio::ip::tcp::endpoint;

class Request {
  public:
    Request(std::string method, std::string target, Headers headers, Endpoint client_address,
            std::shared_ptr<BodySource> body = nullptr);

    // The method's name as received ("GET").
    const std::string& method() const { return method_; }
    // The request target exactly as received: path and query ("/pair/poll?instance_id=a").
    const std::string& target() const { return target_; }
    // The path of the target, undecoded; for an absolute-form target only its path ("/" when
    // that is empty).
    std::string_view path() const;
    // The text after the first "?", or none when the target has no "?".
    std::optional<std::string_view> query() const;

    const Headers& headers() const { return headers_; }
    Headers& headers() { return headers_; }
    // The first value of a header, looked up case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const {
        return headers_.get(name);
    }

    // The peer's socket address.
    const Endpoint& client_address() const { return client_address_; }

    // Reads the whole body on first use, failing "too large" once more than `limit` bytes (or
    // more than an outer layer's limit) are declared or arrive; the read stops there. The view
    // is of the bytes this request holds: later calls give the same bytes, checked against
    // their own limit.
    runtime::Task<BodyResult> read_body(
        std::size_t limit = std::numeric_limits<std::size_t>::max());
    // Hands the bytes that were read on to where they go next (the forwarded request) without a
    // copy. Views given earlier end here, and later reads fail.
    std::string take_body();
    // Caps every later read of the body (the request-body limit layer).
    void limit_body(std::size_t limit);
    // Whether the body was read to its end, so the connection can be reused.
    bool body_consumed() const { return body_.has_value() || source_ == nullptr; }

    // The rest of the path matched by a route's "*name" wildcard.
    std::optional<std::string_view> param(std::string_view name) const;
    void set_param(std::string name, std::string value);

  private:
    std::string method_;
    std::string target_;
    Headers headers_;
    Endpoint client_address_;
    std::shared_ptr<BodySource> source_;
    std::optional<BodyBuffer> body_;
    std::optional<BodyError> body_failure_;
    std::size_t body_cap_ = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace vyk::http
