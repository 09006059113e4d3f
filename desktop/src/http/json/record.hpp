#pragma once
// Records read from JSON (request bodies, query strings, command arguments) are described
// once: a name and its fields in declared order, each field a name and a member pointer
// whose type gives the field's kind. One fitter turns any JSON value into any described
// record, with the same messages everywhere ("missing field `x`", "invalid type: ...,
// expected ...", "invalid length 1, expected struct X with 2 elements").
//
// Describing a record, next to its declaration (found by argument-dependent lookup):
//
//   struct InitPairingRequest { std::string app_name; std::string instance_id; };
//   constexpr auto describe_record(std::type_identity<InitPairingRequest>) {
//       return http::record<InitPairingRequest>(
//           "InitPairingRequest", http::field("app_name", &InitPairingRequest::app_name),
//           http::field("instance_id", &InitPairingRequest::instance_id));
//   }
//
// Field kinds: std::string, bool, std::uint32_t, std::uint64_t, float, double,
// nlohmann::json (any value, copied), std::vector<kind>, std::optional<kind> (absent or
// null means none) and any described record. An optional field written with
// http::Absent::left_out is left out by the writer when it holds nothing (null otherwise).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace vyk::http {

// A JSON value as read from text. Unlike nlohmann::json, an object keeps every member in the
// order written, repeated keys included, so a record can refuse a key given twice.
struct JsonMember;
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        data;
};
struct JsonMember {
    std::string key;
    JsonValue value;
};

// Nesting deeper than this is refused by every reader: the fitter and the value copies recurse.
inline constexpr std::size_t kMaxJsonDepth = 128;

Result<JsonValue> from_nlohmann(const nlohmann::json& value);
// Objects with a repeated key keep the last member, as a map does.
nlohmann::json to_nlohmann(const JsonValue& value);

// How the writer shows an optional field that holds nothing: as null, or by leaving its key
// out. Readers take both the same way.
enum class Absent { null, left_out };

template <typename T, typename M>
struct Field {
    std::string_view name;
    M T::*member;
    Absent absent = Absent::null;
};

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member, Absent absent = Absent::null) {
    return Field<T, M>{name, member, absent};
}

template <typename T, typename... Ms>
struct RecordDescription {
    std::string_view name;
    std::tuple<Field<T, Ms>...> fields;
};

template <typename T, typename... Ms>
constexpr RecordDescription<T, Ms...> record(std::string_view name, Field<T, Ms>... fields) {
    return RecordDescription<T, Ms...>{name, std::tuple<Field<T, Ms>...>{fields...}};
}

template <typename T>
concept Record = std::is_class_v<T> && requires {
    describe_record(std::type_identity<T>{});
};

// Query strings carry every value as text; there numbers and booleans are read from it.
enum class FitMode { json, text_values };

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// Where the fitter is in the value ("messages[0].role") and the first error it met.
class FitContext {
  public:
    explicit FitContext(FitMode mode) : mode_(mode) {}

    FitMode mode() const { return mode_; }
    std::size_t enter_key(std::string_view key);
    std::size_t enter_index(std::size_t index);
    void leave(std::size_t mark) { path_.resize(mark); }

    bool error(std::string message);
    bool invalid_type(const JsonValue& found, std::string_view expected);
    const std::string& text() const { return text_; }

  private:
    FitMode mode_;
    std::string path_;
    std::string text_;
};

bool fit_string(const JsonValue& value, std::string& out, FitContext& context);
bool fit_bool(const JsonValue& value, bool& out, FitContext& context);
bool fit_unsigned(const JsonValue& value, std::uint64_t max, std::string_view expected,
                  std::uint64_t& out, FitContext& context);
bool fit_double(const JsonValue& value, std::string_view expected, double& out,
                FitContext& context);
bool fit_any(const JsonValue& value, nlohmann::json& out, FitContext& context);
bool fail_not_array(const JsonValue& value, std::string_view expected, FitContext& context);
bool fail_missing(std::string_view field, FitContext& context);
bool fail_duplicate(std::string_view field, FitContext& context);
bool fail_length(std::size_t found, std::string_view record, std::size_t fields,
                 FitContext& context);
bool fail_not_record(const JsonValue& value, std::string_view record, FitContext& context);

template <typename M>
std::string expected_text();

// A number beyond the float's range reads as infinite, as the hardware rounds it; the cast
// alone would be undefined there.
template <typename M>
M narrow_float(double wide) {
    if constexpr (std::is_same_v<M, float>) {
        constexpr double overflow = 0x1.ffffffp+127;  // halfway above the largest float
        if (wide >= overflow) {
            return std::numeric_limits<float>::infinity();
        }
        if (wide <= -overflow) {
            return -std::numeric_limits<float>::infinity();
        }
    }
    return static_cast<M>(wide);
}

template <typename M>
bool fit_value(const JsonValue& value, M& out, FitContext& context);

template <Record T>
bool fit_record_value(const JsonValue& value, T& out, FitContext& context);

template <typename M>
std::string expected_text() {
    if constexpr (is_optional<M>::value) {
        return expected_text<typename M::value_type>();
    } else if constexpr (std::is_same_v<M, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<M, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<M, float>) {
        return "f32";
    } else if constexpr (std::is_same_v<M, double>) {
        return "f64";
    } else if constexpr (std::is_same_v<M, nlohmann::json>) {
        return "any valid JSON value";
    } else if constexpr (is_vector<M>::value) {
        return "a sequence";
    } else {
        static_assert(Record<M>, "field kind without a reader");
        return "struct " + std::string(describe_record(std::type_identity<M>{}).name);
    }
}

template <typename M>
bool fit_value(const JsonValue& value, M& out, FitContext& context) {
    if constexpr (is_optional<M>::value) {
        if (std::holds_alternative<std::nullptr_t>(value.data)) {
            out.reset();
            return true;
        }
        return fit_value(value, out.emplace(), context);
    } else if constexpr (std::is_same_v<M, std::string>) {
        return fit_string(value, out, context);
    } else if constexpr (std::is_same_v<M, bool>) {
        return fit_bool(value, out, context);
    } else if constexpr (std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::uint64_t>) {
        std::uint64_t wide = 0;
        if (!fit_unsigned(value, std::numeric_limits<M>::max(), expected_text<M>(), wide,
                          context)) {
            return false;
        }
        out = static_cast<M>(wide);
        return true;
    } else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, double>) {
        double wide = 0;
        if (!fit_double(value, expected_text<M>(), wide, context)) {
            return false;
        }
        out = narrow_float<M>(wide);
        return true;
    } else if constexpr (std::is_same_v<M, nlohmann::json>) {
        return fit_any(value, out, context);
    } else if constexpr (is_vector<M>::value) {
        const auto* elements = std::get_if<JsonValue::Array>(&value.data);
        if (elements == nullptr) {
            return fail_not_array(value, expected_text<M>(), context);
        }
        out.clear();
        out.reserve(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i) {
            std::size_t mark = context.enter_index(i);
            if (!fit_value((*elements)[i], out.emplace_back(), context)) {
                return false;
            }
            context.leave(mark);
        }
        return true;
    } else {
        return fit_record_value(value, out, context);
    }
}

template <Record T>
bool fit_record_value(const JsonValue& value, T& out, FitContext& context) {
    static constexpr auto kDescription = describe_record(std::type_identity<T>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(kDescription.fields)>;

    // Fits the member value into the field with that index; false on a fitting error.
    auto fit_field = [&](std::size_t index, const JsonValue& member) {
        bool fitted = true;
        std::apply(
            [&](const auto&... fields) {
                std::size_t i = 0;
                ((i++ == index ? (void)(fitted = fit_value(member, out.*(fields.member), context))
                               : (void)0),
                 ...);
            },
            kDescription.fields);
        return fitted;
    };

    if (const auto* members = std::get_if<JsonValue::Object>(&value.data)) {
        std::array<std::string_view, count> names{};
        std::array<bool, count> optional{};
        std::apply(
            [&](const auto&... fields) {
                std::size_t i = 0;
                ((names[i] = fields.name,
                  optional[i++] =
                      is_optional<std::remove_cvref_t<decltype(out.*(fields.member))>>::value),
                 ...);
            },
            kDescription.fields);
        std::array<bool, count> seen{};
        for (const JsonMember& member : *members) {
            std::size_t index = 0;
            while (index < count && names[index] != member.key) {
                ++index;
            }
            if (index == count) {
                continue;  // keys the record does not know are ignored
            }
            if (seen[index]) {
                return fail_duplicate(names[index], context);
            }
            seen[index] = true;
            std::size_t mark = context.enter_key(member.key);
            if (!fit_field(index, member.value)) {
                return false;
            }
            context.leave(mark);
        }
        for (std::size_t index = 0; index < count; ++index) {
            if (!seen[index] && !optional[index]) {
                return fail_missing(names[index], context);
            }
        }
        return true;
    }
    if (const auto* elements = std::get_if<JsonValue::Array>(&value.data)) {
        for (std::size_t index = 0; index < count; ++index) {
            if (index >= elements->size()) {
                return fail_length(elements->size(), kDescription.name, count, context);
            }
            std::size_t mark = context.enter_index(index);
            if (!fit_field(index, (*elements)[index])) {
                return false;
            }
            context.leave(mark);
        }
        if (elements->size() > count) {
            return fail_length(elements->size(), kDescription.name, count, context);
        }
        return true;
    }
    return fail_not_record(value, kDescription.name, context);
}

}  // namespace detail

// Fits a value to any field kind (a record, a string, ...). The error text is the reader's
// message, preceded by the path of the offending value and ": " when it lies below the top.
template <typename T>
Result<T> fit_json_value(const JsonValue& value, FitMode mode = FitMode::json) {
    T out{};
    detail::FitContext context(mode);
    if (!detail::fit_value(value, out, context)) {
        return fail(context.text());
    }
    return out;
}

template <typename T>
Result<T> fit_json_value(const nlohmann::json& value) {
    auto converted = from_nlohmann(value);
    if (!converted) {
        return fail(converted.error());
    }
    return fit_json_value<T>(*converted);
}

template <Record T>
Result<T> fit_record(const JsonValue& value, FitMode mode = FitMode::json) {
    return fit_json_value<T>(value, mode);
}

template <Record T>
Result<T> fit_record(const nlohmann::json& value) {
    return fit_json_value<T>(value);
}

}  // namespace vyk::http
