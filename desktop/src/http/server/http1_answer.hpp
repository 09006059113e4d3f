#pragma once
// The bytes of an HTTP/1.1 answer: the status line, the handler's fields in their order, the
// connection's own fields and the body, in one buffer so that they leave in one segment.

#include <string>

#include "http/server/response.hpp"

namespace vyk::http {

// `head`: the answer to a HEAD request, which declares the length of the body it does not send
// (a length the handler gave stands). `keep_alive` false adds "Connection: close". The fields
// that describe the connection are the connection's: a handler's Connection and Keep-Alive
// fields are left out, and Content-Length is the body's. A status that has no body (1xx, 204,
// 304) goes without one and without a length; a status past 999 goes out as 500.
std::string http1_answer_bytes(const Response& response, bool head, bool keep_alive);

}  // namespace vyk::http
