#pragma once
// The query reader of the proxy's GET routes: the query string of a request target into a
// described record. Every value is text; numbers and booleans are read from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/json/json_body.hpp"
#include "http/json/record.hpp"

namespace vyk::http {

struct QueryPair {
    std::string key;
    std::string value;

    bool operator==(const QueryPair&) const = default;
};

// The text after the first "?" of the target, empty without one.
std::string_view query_of_target(std::string_view target);

// Split at "&" (empty pieces skipped), each piece at its first "=", "+" read as a blank,
// percent escapes decoded (a malformed escape stays as written), invalid UTF-8 made U+FFFD.
std::vector<QueryPair> parse_query(std::string_view query);

// The pairs as an object of text values, repeated keys kept, for the record fitter.
JsonValue query_value(const std::vector<QueryPair>& pairs);

// The 400 refusal for a query that does not fit the record.
Rejection unfit_query(std::string_view reason);

template <Record T>
ReadResult<T> read_query(std::string_view query) {
    auto fitted = fit_record<T>(query_value(parse_query(query)), FitMode::text_values);
    if (!fitted) {
        return unfit_query(fitted.error());
    }
    return std::move(*fitted);
}

template <Record T>
ReadResult<T> read_query_of_target(std::string_view target) {
    return read_query<T>(query_of_target(target));
}

}  // namespace vyk::http
