/*
 * Converts between nlohmann::json and JsonValue, and holds the part of the record fitter that does
 * not depend on the record's type: reading scalars and wording errors. The templates in the header
 * walk the value and call these functions for its leaves, passing along one FitContext that holds
 * the current path and the error text. A failing function stores its message there and returns
 * false, which the callers hand straight up.
 */
#include "http/json/record.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "http/json/type_mismatch.hpp"

namespace vyk::http {

namespace {

Result<JsonValue> convert(const nlohmann::json& value, std::size_t depth) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::null:
        // A discarded value is nlohmann's mark for a parse that failed without throwing. It turns
        // into null here, so a caller that cares has to test for it before converting.
        case value_t::discarded:
            return JsonValue{nullptr};
        case value_t::boolean:
            return JsonValue{value.get<bool>()};
        case value_t::number_integer:
            return JsonValue{value.get<std::int64_t>()};
        case value_t::number_unsigned:
            return JsonValue{value.get<std::uint64_t>()};
        case value_t::number_float:
            return JsonValue{value.get<double>()};
        case value_t::string:
            return JsonValue{value.get<std::string>()};
        case value_t::binary:
            return fail("invalid type: byte array, expected any valid JSON value");
        case value_t::array:
        case value_t::object:
            break;
    }
    // The depth counts the containers around this one, so 128 nested arrays pass (depths 0 to 127)
    // and a 129th is refused even when empty. Scalars have returned above and are not limited.
    if (depth >= kMaxJsonDepth) {
        return fail("recursion limit exceeded");
    }
    if (value.is_array()) {
        JsonValue::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value) {
            auto converted = convert(element, depth + 1);
            if (!converted) {
                return converted;
            }
            elements.push_back(std::move(*converted));
        }
        return JsonValue{std::move(elements)};
    }
    JsonValue::Object members;
    members.reserve(value.size());
    // nlohmann::json has already sorted the keys and merged repeated ones, so values converted
    // here cannot trigger the duplicate-field refusal.
    for (const auto& [key, member] : value.items()) {
        auto converted = convert(member, depth + 1);
        if (!converted) {
            return converted;
        }
        members.push_back(JsonMember{key, std::move(*converted)});
    }
    return JsonValue{std::move(members)};
}

// Reading numbers and booleans out of query text.
bool parse_unsigned_text(std::string_view text, std::uint64_t max, std::uint64_t& out,
                         std::string& problem) {
    // One plus sign is allowed: "+5" reads as 5, "+" alone counts as empty, and "++5" or "-5"
    // fails on the sign as an invalid digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        problem = "cannot parse integer from empty string";
        return false;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            problem = "invalid digit found in string";
            return false;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests number * 10 + digit > max without computing it, as that could wrap. With max
        // 4294967295 and number 429496729, digit 5 passes (4294967290 / 10 is 429496729) and digit
        // 6 fails (4294967289 / 10 is 429496728). It needs max to be at least 9, or the
        // subtraction would wrap.
        if (number > (max - digit) / 10) {
            problem = "number too large to fit in target type";
            return false;
        }
        number = number * 10 + digit;
    }
    out = number;
    return true;
}

}  // namespace

Result<JsonValue> from_nlohmann(const nlohmann::json& value) {
    return convert(value, 0);
}

nlohmann::json to_nlohmann(const JsonValue& value) {
    return std::visit(
        [](const auto& data) -> nlohmann::json {
            using D = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<D, JsonValue::Array>) {
                nlohmann::json out = nlohmann::json::array();
                for (const JsonValue& element : data) {
                    out.push_back(to_nlohmann(element));
                }
                return out;
            } else if constexpr (std::is_same_v<D, JsonValue::Object>) {
                nlohmann::json out = nlohmann::json::object();
                for (const JsonMember& member : data) {
                    out[member.key] = to_nlohmann(member.value);
                }
                return out;
            } else {
                // Parentheses matter: braces would make nlohmann build a one-element array. Signed
                // and unsigned integers keep their separate number types.
                return nlohmann::json(data);
            }
        },
        value.data);
}

namespace detail {

// Returns the path's old length, which leave() cuts back to. From "messages[0]", entering "role"
// gives "messages[0].role" and returns 11.
std::size_t FitContext::enter_key(std::string_view key) {
    std::size_t mark = path_.size();
    if (!path_.empty()) {
        path_ += '.';
    }
    path_ += key;
    return mark;
}

std::size_t FitContext::enter_index(std::size_t index) {
    std::size_t mark = path_.size();
    path_ += fmt::format("[{}]", index);
    return mark;
}

// The result is false in every case, so a fitter can return the call directly. The path is not
// unwound after a failure, so a context serves one fit only.
bool FitContext::error(std::string message) {
    text_ = path_.empty() ? std::move(message) : fmt::format("{}: {}", path_, message);
    return false;
}

bool FitContext::invalid_type(const JsonValue& found, std::string_view expected) {
    // The qualifier is needed: the bare name would find this member function instead of the free
    // one.
    return error(http::invalid_type(found, expected));
}

bool fit_string(const JsonValue& value, std::string& out, FitContext& context) {
    if (const auto* text = std::get_if<std::string>(&value.data)) {
        out = *text;
        return true;
    }
    return context.invalid_type(value, "a string");
}

bool fit_bool(const JsonValue& value, bool& out, FitContext& context) {
    if (const auto* flag = std::get_if<bool>(&value.data)) {
        out = *flag;
        return true;
    }
    const auto* text = std::get_if<std::string>(&value.data);
    // Text counts as a boolean only in query mode; in a JSON body the string "true" is a type
    // mismatch.
    if (text != nullptr && context.mode() == FitMode::text_values) {
        if (*text == "true" || *text == "false") {
            out = *text == "true";
            return true;
        }
        return context.error("provided string was not `true` or `false`");
    }
    return context.invalid_type(value, "a boolean");
}

bool fit_unsigned(const JsonValue& value, std::uint64_t max, std::string_view expected,
                  std::uint64_t& out, FitContext& context) {
    std::uint64_t number = 0;
    if (const auto* positive = std::get_if<std::uint64_t>(&value.data)) {
        number = *positive;
    } else if (const auto* signed_number = std::get_if<std::int64_t>(&value.data)) {
        // A negative integer is reported as a bad value, not a bad type. A double such as 5.0 gets
        // the type error, even when it is whole.
        if (*signed_number < 0) {
            return context.error(
                fmt::format("invalid value: integer `{}`, expected {}", *signed_number, expected));
        }
        number = static_cast<std::uint64_t>(*signed_number);
    } else if (const auto* text = std::get_if<std::string>(&value.data);
               text != nullptr && context.mode() == FitMode::text_values) {
        std::string problem;
        // The parser has already applied max and writes to out only on success, so this branch
        // skips the range check below.
        if (!parse_unsigned_text(*text, max, out, problem)) {
            return context.error(problem);
        }
        return true;
    } else {
        return context.invalid_type(value, expected);
    }
    if (number > max) {
        return context.error(
            fmt::format("invalid value: integer `{}`, expected {}", number, expected));
    }
    out = number;
    return true;
}

bool fit_double(const JsonValue& value, std::string_view expected, double& out,
                FitContext& context) {
    if (const auto* number = std::get_if<double>(&value.data)) {
        out = *number;
    } else if (const auto* positive = std::get_if<std::uint64_t>(&value.data)) {
        // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        out = static_cast<double>(*positive);
    } else if (const auto* signed_number = std::get_if<std::int64_t>(&value.data)) {
        out = static_cast<double>(*signed_number);
    } else if (const auto* text = std::get_if<std::string>(&value.data);
               text != nullptr && context.mode() == FitMode::text_values) {
        double parsed = 0;
        auto [end, code] = std::from_chars(text->data(), text->data() + text->size(), parsed);
        // The whole text must be consumed, so "1.5x" is refused although 1.5 was parsed. Empty
        // text, a leading plus sign and out-of-range numbers such as "1e999" are refused too.
        if (code != std::errc() || end != text->data() + text->size()) {
            return context.error("invalid float literal");
        }
        out = parsed;
    } else {
        return context.invalid_type(value, expected);
    }
    return true;
}

bool fit_any(const JsonValue& value, nlohmann::json& out, FitContext&) {
    // Nothing is refused here, and in query mode a number stays a string.
    out = to_nlohmann(value);
    return true;
}

bool fail_not_array(const JsonValue& value, std::string_view expected, FitContext& context) {
    return context.invalid_type(value, expected);
}

// Called while the path still names the enclosing record, giving for example "messages[0]: missing
// field `role`".
bool fail_missing(std::string_view field, FitContext& context) {
    return context.error(fmt::format("missing field `{}`", field));
}

bool fail_duplicate(std::string_view field, FitContext& context) {
    return context.error(fmt::format("duplicate field `{}`", field));
}

// Serves records given as arrays, whose elements are matched to fields by position; both too few
// and too many end here.
bool fail_length(std::size_t found, std::string_view record, std::size_t fields,
                 FitContext& context) {
    return context.error(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                     found, record, fields, fields == 1 ? "" : "s"));
}

bool fail_not_record(const JsonValue& value, std::string_view record, FitContext& context) {
    return context.invalid_type(value, fmt::format("struct {}", record));
}

}  // namespace detail

}  // namespace vyk::http
