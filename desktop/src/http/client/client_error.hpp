#pragma once
// Failures of the HTTP client as values: a kind that callers branch on (a time limit that ran
// out reads differently from a refused connection) and the transfer library's own description.

#include <string>
#include <utility>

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

// A client call's value or its failure.
template <typename T>
using ClientResult = Result<T, ClientError>;

}  // namespace vyk::http
