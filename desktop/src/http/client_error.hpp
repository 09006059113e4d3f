#pragma once
// Failures of the HTTP client as values: a kind that callers branch on (a time limit that ran
// out reads differently from a refused connection) and the transfer library's own description.

#include <string>
#include <utility>
#include <variant>

#include "runtime/result.hpp"

namespace vyk::http {

enum class ClientErrorKind {
    invalid_request,  // the URL, method or a header cannot be sent as given
    timed_out,        // the client's total time limit ran out
    too_large,        // the answer's body passed the byte limit of the read
    cancelled,        // the caller cancelled the request or its body
    transport,        // anything else: resolving, connecting, TLS, a broken connection, ...
};

struct ClientError {
    ClientErrorKind kind = ClientErrorKind::transport;
    // For the "{}" of the callers' messages, e.g. "Timeout was reached: Operation timed out
    // after 200 milliseconds with 0 bytes received".
    std::string message;

    bool timed_out() const { return kind == ClientErrorKind::timed_out; }
};

template <typename T>
class [[nodiscard]] ClientResult {
  public:
    ClientResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ClientResult(ClientError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const ClientError& error() const { return std::get<1>(state_); }

    // The project's plain Result, keeping the description only.
    Result<T> to_result() && {
        if (ok()) {
            return Result<T>(std::move(value()));
        }
        return fail(error().message);
    }

  private:
    std::variant<T, ClientError> state_;
};

}  // namespace vyk::http
