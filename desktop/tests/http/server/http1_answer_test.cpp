// The answer's bytes against Beast's serializer of the same message, which wrote them before,
// and the cases where they differ on purpose.

#include "http/server/http1_answer.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>

namespace vyk::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;

std::string beast_bytes(const Response& response, bool head, bool keep_alive) {
    bhttp::response<bhttp::string_body> message;
    message.version(11);
    message.result(response.status);
    for (const auto& [name, value] : response.headers.fields()) {
        message.insert(name, value);
    }
    message.keep_alive(keep_alive);
    if (head) {
        if (!response.headers.contains("content-length") && response.status >= 200 &&
            response.status != 204 && response.status != 304) {
            message.content_length(response.body.size());
        }
    } else {
        message.body() = response.body;
        message.prepare_payload();
    }
    std::string bytes;
    bhttp::serializer<false, bhttp::string_body> serializer(message);
    boost::system::error_code error;
    do {
        serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
            for (auto buffer : beast::buffers_range_ref(buffers)) {
                bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
            }
            serializer.consume(beast::buffer_bytes(buffers));
        });
    } while (!error && !serializer.is_done());
    return bytes;
}

Response make(unsigned status, std::vector<std::pair<std::string, std::string>> fields,
              std::string body) {
    Response response{status, {}, std::move(body)};
    for (auto& [name, value] : fields) {
        response.headers.add(std::move(name), std::move(value));
    }
    return response;
}

TEST(Http1Answer, SameBytesAsBeastWrote) {
    const Response cases[] = {
        make(200, {{"content-type", "application/json"}}, R"({"status":"ok"})"),
        make(200, {}, ""),
        make(201, {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"X-Mixed-Case", "v"}}, "x"),
        make(404, {}, ""),
        make(413, {{"content-type", "text/plain; charset=utf-8"}}, "Request body too large"),
        make(299, {}, "unnamed status"),
        make(599, {}, ""),
        make(999, {}, "z"),
        make(200, {{"content-length", "99"}, {"content-type", "text/plain"}}, "abc"),
        make(200, {{"Content-Length", "7"}}, ""),
    };
    for (const Response& response : cases) {
        for (const bool head : {false, true}) {
            for (const bool keep_alive : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << response.status << " head " << head << " keep-alive " << keep_alive
                             << " fields " << response.headers.size());
                EXPECT_EQ(http1_answer_bytes(response, head, keep_alive),
                          beast_bytes(response, head, keep_alive));
            }
        }
    }
}

TEST(Http1Answer, WhereItDiffersFromBeast) {
    struct Case {
        Response response;
        bool head;
        const char* expected;
    };
    const Case cases[] = {
        // Beast sent "Content-Length: 0" with a 204, which HTTP forbids, and with a 304, where
        // it would claim an empty representation.
        {make(204, {{"access-control-allow-origin", "http://localhost"}}, ""), false,
         "HTTP/1.1 204 No Content\r\naccess-control-allow-origin: http://localhost\r\n\r\n"},
        {make(304, {{"etag", "\"1\""}}, ""), false,
         "HTTP/1.1 304 Not Modified\r\netag: \"1\"\r\n\r\n"},
        {make(204, {}, ""), true, "HTTP/1.1 204 No Content\r\n\r\n"},
        // Beast threw for a body on a status that has none; the body is left out.
        {make(204, {}, "stray"), false, "HTTP/1.1 204 No Content\r\n\r\n"},
        {make(101, {}, "x"), false, "HTTP/1.1 101 Switching Protocols\r\n\r\n"},
        // Fields go in the handler's order; Beast moved a field next to an earlier one of its
        // name.
        {make(200, {{"Set-Cookie", "a=1"}, {"X", "v"}, {"set-cookie", "b=2"}}, ""), false,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX: v\r\nset-cookie: b=2\r\nContent-Length: "
         "0\r\n\r\n"},
        // The connection's fields are the connection's own.
        {make(200, {{"Connection", "upgrade"}, {"Keep-Alive", "timeout=5"}, {"x", "1"}}, "b"),
         false, "HTTP/1.1 200 OK\r\nx: 1\r\nContent-Length: 1\r\n\r\nb"},
        // Beast threw for a status past 999.
        {make(1000, {}, ""), false,
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(http1_answer_bytes(c.response, c.head, true), c.expected);
    }
}

}  // namespace
}  // namespace vyk::http
