#include "http/json/type_mismatch.hpp"

#include <fmt/format.h>

#include "http/json/json_text.hpp"

namespace vyk::http {

namespace {

std::string mismatch(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

}  // namespace

std::string describe_value(const JsonValue& value) {
    return std::visit(
        [](const auto& data) -> std::string {
            using D = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<D, std::nullptr_t>) {
                return "null";
            } else if constexpr (std::is_same_v<D, bool>) {
                return fmt::format("boolean `{}`", data ? "true" : "false");
            } else if constexpr (std::is_same_v<D, std::int64_t> ||
                                 std::is_same_v<D, std::uint64_t>) {
                return fmt::format("integer `{}`", data);
            } else if constexpr (std::is_same_v<D, double>) {
                return fmt::format("floating point `{}`", json_text_of(nlohmann::json(data)));
            } else if constexpr (std::is_same_v<D, std::string>) {
                return "string " + json_text_of(nlohmann::json(data));
            } else if constexpr (std::is_same_v<D, JsonValue::Array>) {
                return "sequence";
            } else {
                return "map";
            }
        },
        value.data);
}

std::string describe_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            return "unknown value";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
        case nlohmann::json::value_t::string:
            break;
    }
    // A scalar always converts.
    return describe_value(from_nlohmann(value).value());
}

std::string invalid_type(const JsonValue& found, std::string_view expected) {
    return mismatch(describe_value(found), expected);
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return mismatch(describe_value(found), expected);
}

}  // namespace vyk::http
