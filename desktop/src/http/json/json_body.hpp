#pragma once
// The JSON body reader of the proxy's POST routes: the media-type test, the body limit, the
// parse, and the fit to the route's record. Each refusal is a status with a plain-text body;
// the texts are what companion apps see and match on, so they never change.
//
// It knows nothing of the server's request type: it takes the "Content-Type" value (absent
// when the header is missing) and the body, either as bytes or as the outcome of reading it
// under `json_body_limit`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "http/json/record.hpp"
#include "http/server/body_result.hpp"
#include "runtime/result.hpp"

namespace vyk::http {

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;

struct Rejection {
    unsigned status;
    std::string text;

    bool operator==(const Rejection&) const = default;
};

// Either the read value or the refusal to send back.
template <typename T>
using ReadResult = Result<T, Rejection>;

// application/json, or application/<anything>+json; parameters allowed; case-insensitive.
bool is_json_content_type(std::string_view value);

// The first JSON value of the text; what follows it is not examined. The error is the parse
// error's description with its line and column ("... at line 1 column 7").
Result<JsonValue> parse_first_json_value(std::string_view text);

// Steps up to the parse: 415, 413, 400. The limit is applied here to bytes given whole.
ReadResult<JsonValue> read_json_value(std::optional<std::string_view> content_type,
                                      std::string_view body);
ReadResult<JsonValue> read_json_value(std::optional<std::string_view> content_type,
                                      const BodyResult& body);

// The 422 refusal for a value that does not fit the record.
Rejection unfit_body(std::string_view reason);

template <Record T>
ReadResult<T> fit_json_body(ReadResult<JsonValue> read) {
    if (!read) {
        return read.error();
    }
    auto fitted = fit_record<T>(*read);
    if (!fitted) {
        return unfit_body(fitted.error());
    }
    return std::move(*fitted);
}

template <Record T>
ReadResult<T> read_json_body(std::optional<std::string_view> content_type, std::string_view body) {
    return fit_json_body<T>(read_json_value(content_type, body));
}

template <Record T>
ReadResult<T> read_json_body(std::optional<std::string_view> content_type, const BodyResult& body) {
    return fit_json_body<T>(read_json_value(content_type, body));
}

}  // namespace vyk::http
