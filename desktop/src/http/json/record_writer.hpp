#pragma once
// Described records written as JSON from the description they are read by, so the written
// keys can never drift from the read ones: keys in declared order, an absent optional
// written as null or left out as its field says, a nested record as an object, free-form
// values as they are (a nlohmann::json object keeps its sorted keys). The one way the
// native side writes its JSON answers.

#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "http/json/record.hpp"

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

template <typename T, typename F>
void write_field(nlohmann::ordered_json& out, const T& value, const F& field) {
    const auto& member = value.*(field.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
        if (!member && field.absent == Absent::left_out) {
            return;
        }
    }
    out[std::string(field.name)] = write_value(member);
}

}  // namespace detail

template <Record T>
nlohmann::ordered_json write_record(const T& value) {
    static constexpr auto kDescription = describe_record(std::type_identity<T>{});
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply([&](const auto&... fields) { (detail::write_field(out, value, fields), ...); },
               kDescription.fields);
    return out;
}

// Any field kind written the same way: a list of records as an array of objects.
template <typename T>
nlohmann::ordered_json write_json(const T& value) {
    return detail::write_value(value);
}

}  // namespace vyk::http
