#pragma once
// One answer: status, header fields and the whole body.

#include <string>
#include <utility>

#include "http/message/headers.hpp"

namespace vyk::http {

inline constexpr const char* kPlainTextType = "text/plain; charset=utf-8";
inline constexpr const char* kJsonType = "application/json";

// A status whose answer never has a body, nor a length for one: 1xx, 204, 304.
inline bool status_has_no_body(unsigned status) {
    return status < 200 || status == 204 || status == 304;
}

struct Response {
    unsigned status = 200;
    Headers headers;
    std::string body;

    // A status with no body (the router's 404 and 405, a preflight answer).
    static Response empty(unsigned status) { return Response{status, {}, {}}; }

    // A refusal or message as plain text ("text/plain; charset=utf-8").
    static Response text(unsigned status, std::string body) {
        Response response{status, {}, std::move(body)};
        response.headers.set("content-type", kPlainTextType);
        return response;
    }

    // JSON text that the caller has already written ("application/json").
    static Response json_text(unsigned status, std::string json) {
        Response response{status, {}, std::move(json)};
        response.headers.set("content-type", kJsonType);
        return response;
    }

    // Any value with a dump() to compact JSON text (nlohmann::json, ordered_json).
    template <typename Json>
    static Response json(unsigned status, const Json& value) {
        return json_text(status, value.dump());
    }
};

}  // namespace vyk::http
