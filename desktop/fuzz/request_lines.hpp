#pragma once
// An in-process request from input lines: method, target, then "name: value" header lines up
// to an empty line, then the body.

#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/server/body.hpp"
#include "http/server/body_buffer.hpp"
#include "http/server/request.hpp"

namespace vyk::fuzz {

// A body that is all in hand, read under the limit like a connection's.
class BodyInHand : public http::BodySource {
  public:
    explicit BodyInHand(std::string bytes) : bytes_(std::move(bytes)) {}
    runtime::Task<Result<http::BodyBuffer, http::BodyError>> read_all(std::size_t limit) override {
        http::BodyBuffer buffer(limit);
        if (!buffer.append(bytes_)) {
            co_return http::body_too_large();
        }
        co_return buffer;
    }

  private:
    std::string bytes_;
};

inline http::Request request_from_lines(std::string_view text) {
    auto lines = split_lines(text, 64);
    lines.resize(std::max<std::size_t>(lines.size(), 2));
    http::Headers headers;
    std::size_t i = 2;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        auto colon = lines[i].find(':');
        auto name = lines[i].substr(0, colon);
        std::string_view value;
        if (colon != std::string_view::npos) {
            value = lines[i].substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
        }
        headers.add(std::string(name), std::string(value));
    }
    std::string body;
    for (++i; i < lines.size(); ++i) {
        body.append(lines[i]);
        if (i + 1 < lines.size()) {
            body.push_back('\n');
        }
    }
    return http::Request(std::string(lines[0]), std::string(lines[1]), std::move(headers),
                         http::Endpoint(boost::asio::ip::address_v4::loopback(), 50000),
                         std::make_shared<BodyInHand>(std::move(body)));
}

}  // namespace vyk::fuzz
