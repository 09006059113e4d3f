/*
 * Serialises a response into one string, sized up front and filled in wire order. Whether the
 * status allows a body and whether the request was HEAD together decide which Content-Length goes
 * out and whether the body follows the blank line.
 */
#include "http/server/http1_answer.hpp"

#include <ostream>  // before Beast's status header, whose string view needs it

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <string_view>

#include "http/message/headers.hpp"

namespace vyk::http {

namespace {

void append_number(std::string& out, std::size_t number) {
    // A 64-bit size has at most 20 digits, so to_chars cannot run out of room and its error is not
    // checked.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string http1_answer_bytes(const Response& response, bool head, bool keep_alive) {
    namespace bhttp = boost::beast::http;
    const unsigned status = response.status <= 999 ? response.status : 500;
    const bool bodiless = status_has_no_body(status);
    const bool sends_body = !head && !bodiless;

    // Only a reservation: 64 allows for the status line and added fields, the 4 below for ": " and
    // "\r\n".
    std::size_t size = 64 + (sends_body ? response.body.size() : 0);
    for (const auto& [name, value] : response.headers.fields()) {
        size += name.size() + value.size() + 4;
    }
    std::string out;
    out.reserve(size);
    out.append("HTTP/1.1 ");
    append_number(out, status);
    out.append(" ").append(bhttp::obsolete_reason(bhttp::int_to_status(status))).append("\r\n");

    bool length_given = false;
    for (const auto& [name, value] : response.headers.fields()) {
        if (iequals(name, "connection") || iequals(name, "keep-alive")) {
            continue;
        }
        if (iequals(name, "content-length")) {
            // Except for HEAD, the length comes from the body below; a second, differing one would
            // break the message framing.
            if (!head) {
                continue;
            }
            length_given = true;
        }
        append_field(out, name, value);
    }
    if (!keep_alive) {
        append_field(out, "Connection", "close");
    }
    // For HEAD with an empty body, a handler's length of 500 stands alone; without it, 0 is
    // declared.
    if (!bodiless && !(head && length_given)) {
        out.append("Content-Length: ");
        append_number(out, response.body.size());
        out.append("\r\n");
    }
    out.append("\r\n");
    if (sends_body) {
        out.append(response.body);
    }
    return out;
}

}  // namespace vyk::http
