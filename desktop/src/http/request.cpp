#include "http/request.hpp"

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
    return std::string_view(target_).substr(mark + 1);
}

runtime::Task<BodyResult> Request::read_body(std::size_t limit) {
    limit = std::min(limit, body_cap_);
    if (!body_ && !body_failure_) {
        if (!source_) {
            body_ = std::string();
        } else {
            // An outer cap applies to the source; a smaller limit of this call is checked below,
            // so a later call with a larger limit still finds the bytes.
            auto read = co_await source_->read_all(body_cap_);
            if (read.ok()) {
                body_ = std::move(read).body();
            } else {
                body_too_large_ = read.is_too_large();
                body_failure_ = read.error();
            }
        }
    }
    if (body_failure_) {
        co_return body_too_large_ ? BodyResult::too_large() : BodyResult::failed(*body_failure_);
    }
    if (body_->size() > limit) {
        co_return BodyResult::too_large();
    }
    co_return BodyResult::success(*body_);
}

void Request::set_body(std::string body) {
    body_ = std::move(body);
    body_failure_.reset();
    body_too_large_ = false;
}

void Request::limit_body(std::size_t limit) {
    body_cap_ = std::min(body_cap_, limit);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void Request::set_param(std::string name, std::string value) {
    params_.emplace_back(std::move(name), std::move(value));
}

}  // namespace vyk::http
