#pragma once
// Bounds that keep one misbehaving local client from holding the server's memory or sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vyk::http {

struct ServerLimits {
    // Request head: all header lines together, and their number.
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_header_count = 100;
    // The first request's head must arrive within this time of the connection's start, and a
    // later head within this time of its first byte.
    std::chrono::milliseconds head_timeout{10'000};
    // A connection with no request in progress is closed after this time.
    std::chrono::milliseconds idle_timeout{60'000};
    // Reading a body stops after this time without its end.
    std::chrono::milliseconds body_timeout{60'000};
    // No body is ever buffered beyond this, whatever a handler's limit says: the proxy's
    // largest route limit (10 MiB), so an unread body cannot take more before a read begins.
    std::size_t max_body_bytes = 10'485'760;
    // HTTP/1.1: after an answer that leaves part of its request unread, the connection stops
    // sending and drops what still arrives, for at most this long and this many bytes, before it
    // closes. Closing at once would reset the connection, which can destroy the answer before
    // the client has read it.
    std::chrono::milliseconds linger_time{1'000};
    std::size_t linger_bytes = 64 * 1024;
    // HTTP/2: streams open at once on one connection.
    std::uint32_t max_concurrent_streams = 100;
    // Connections held at once. Over the bound the oldest idle connection is closed to make
    // room: a flood of idle sockets cannot lock a well-behaved client out, which refusing the
    // newcomer would. When every connection is busy the newcomer is refused.
    std::size_t max_connections = 10'000;
    // Descriptors the bound leaves to the rest of the process (the window and the channels of
    // its web processes, files, the HTTP client): the server holds at most the descriptor limit
    // minus these (half the limit, when it is small).
    std::size_t reserved_descriptors = 256;
};

}  // namespace vyk::http
