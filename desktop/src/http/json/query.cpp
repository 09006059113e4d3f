/*
 * Turns the query string of a request target into an object of text values for the record fitter.
 * The target is cut at its first "?", the rest is split into decoded pairs, and the pairs become
 * object members; the cut is a view into the caller's text, while the pairs own their strings.
 */
#include "http/json/query.hpp"

#include <fmt/format.h>

#include "http/message/percent_decode.hpp"
#include "runtime/utf8.hpp"

namespace vyk::http {

namespace {

std::string decode_component(std::string_view text) {
    // UTF-8 is repaired last because decoded escapes can themselves yield invalid bytes.
    return runtime::utf8_lossy(percent_decode(text, PlusSign::blank));
}

}  // namespace

std::string_view query_of_target(std::string_view target) {
    std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return {};
    }
    return target.substr(mark + 1);
}

std::vector<QueryPair> parse_query(std::string_view query) {
    std::vector<QueryPair> pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        std::size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Decoding follows the splitting, so an escaped "&" or "=" stays data: "a=x%26y" gives one
        // pair, "a" and "x&y".
        pairs.push_back(QueryPair{decode_component(key), decode_component(value)});
    }
    return pairs;
}

JsonValue query_value(const std::vector<QueryPair>& pairs) {
    JsonValue::Object members;
    members.reserve(pairs.size());
    for (const QueryPair& pair : pairs) {
        members.push_back(JsonMember{pair.key, JsonValue{pair.value}});
    }
    return JsonValue{std::move(members)};
}

Rejection unfit_query(std::string_view reason) {
    return Rejection{400, fmt::format("Failed to deserialize query string: {}", reason)};
}

}  // namespace vyk::http
