#pragma once
// Described records written as JSON from the description they are read by, so the written
// keys can never drift from the read ones: keys in declared order, an absent optional
// written as null, a nested record as an object, free-form values as they are.

#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "http/record.hpp"

namespace vyk::http {

template <Record T>
nlohmann::ordered_json write_record(const T& value);

namespace detail {

template <typename M>
nlohmann::ordered_json write_value(const M& value) {
    if constexpr (is_optional<M>::value) {
        return value ? write_value(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (is_vector<M>::value) {
        nlohmann::ordered_json elements = nlohmann::ordered_json::array();
        for (const auto& element : value) {
            elements.push_back(write_value(element));
        }
        return elements;
    } else if constexpr (Record<M>) {
        return write_record(value);
    } else {
        return nlohmann::ordered_json(value);
    }
}

}  // namespace detail

template <Record T>
nlohmann::ordered_json write_record(const T& value) {
    static constexpr auto description = describe_record(std::type_identity<T>{});
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... fields) {
            ((out[std::string(fields.name)] = detail::write_value(value.*(fields.member))), ...);
        },
        description.fields);
    return out;
}

}  // namespace vyk::http
