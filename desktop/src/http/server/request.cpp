/*
 * Keeps a request's parts and hands out views into them, not copies. The body is read lazily: the
 * first read either fills a buffer or records a failure, and later reads answer from that state
 * without going back to the source. Handing the body on records a failure too, so a read after it
 * gets an error.
 */
#include "http/server/request.hpp"

#include <algorithm>

namespace vyk::http {

Request::Request(std::string method, std::string target, Headers headers, Endpoint client_address,
                 std::shared_ptr<BodySource> body)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      client_address_(std::move(client_address)),
      source_(std::move(body)) {}

std::string_view Request::path() const {
    std::string_view target = target_;
    // Cutting the query first keeps a "://" inside it from looking like a scheme.
    target = target.substr(0, target.find('?'));
    if (!target.empty() && target.front() != '/') {
        // Absolute form: scheme "://" authority, then the path.
        if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
            auto path_start = target.find('/', scheme_end + 3);
            return path_start == std::string_view::npos ? std::string_view("/")
                                                        : target.substr(path_start);
        }
    }
    return target.empty() ? std::string_view("/") : target;
}

std::optional<std::string_view> Request::query() const {
    auto mark = target_.find('?');
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    // "/a?" gives an empty view, not none.
    return std::string_view(target_).substr(mark + 1);
}

runtime::Task<BodyResult> Request::read_body(std::size_t limit) {
    limit = std::min(limit, body_cap_);
    if (!body_ && !body_failure_) {
        if (!source_) {
            body_.emplace();
        } else {
            auto read = co_await source_->read_all(limit);
            if (read) {
                body_.emplace(std::move(read).value());
            } else {
                // The failure stays, so a retry with a larger limit gets the same error.
                body_failure_ = read.error();
            }
        }
    }
    if (body_failure_) {
        co_return *body_failure_;
    }
    // Catches a later call with a smaller limit; the buffer stays for other callers.
    if (body_->size() > limit) {
        co_return body_too_large();
    }
    co_return body_->view();
}

std::string Request::take_body() {
    if (!body_) {
        return {};
    }
    std::string bytes = std::move(*body_).release();
    // body_ stays engaged, so body_consumed() remains true.
    body_failure_ = body_failed("the body was handed on");
    return bytes;
}

void Request::limit_body(std::size_t limit) {
    body_cap_ = std::min(body_cap_, limit);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) {
            // The view points into params_, so a later set_param() can invalidate it.
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void Request::set_param(std::string name, std::string value) {
    params_.emplace_back(std::move(name), std::move(value));
}

}  // namespace vyk::http
