/*
 * Checks the step that turns parsed JSON into typed records, and the conversions between JsonValue
 * and nlohmann::json. fit_record and fit_json_value return either the value or a message with the
 * path to the problem, without the HTTP status and prefix that read_json_body adds. Most tests
 * compare that message through fit_error. The later ones cover nesting depth, repeated keys and
 * floats out of range.
 */
#include "http/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/json/json_body.hpp"
#include "proxy/handlers/chat.hpp"
#include "signin/code_exchange.hpp"

namespace vyk::http {
namespace {

using nlohmann::json;
using proxy::ChatRequest;
using signin::TokenExchangeRequest;

// Gives the message of a failed fit, or an empty string when the value fits, so accepted and
// refused values can share one table.
template <typename T>
std::string fit_error(const json& value) {
    auto fitted = fit_json_value<T>(value);
    return fitted ? "" : fitted.error();
}

// Command arguments arrive already parsed; they meet the same fitter and messages.
TEST(FitRecord, TokenExchangeRequestForms) {
    // The scope key is not part of the record and must be ignored, not refused.
    const json object = {
        {"token_endpoint", "https://login/t"},     {"client_id", "cid"},   {"code", "c0de"},
        {"redirect_uri", "http://localhost:5000"}, {"code_verifier", "v"}, {"scope", "ignored"}};
    auto fitted = fit_record<TokenExchangeRequest>(object);
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(fitted->token_endpoint, "https://login/t");
    EXPECT_EQ(fitted->client_id, "cid");
    EXPECT_EQ(fitted->code, "c0de");
    EXPECT_EQ(fitted->redirect_uri, "http://localhost:5000");
    EXPECT_EQ(fitted->code_verifier, "v");

    // Array elements are taken in the declared order of the fields, so the third one, "c", must
    // land in code.
    auto from_array = fit_record<TokenExchangeRequest>(json::array({"e", "i", "c", "r", "v"}));
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->code, "c");
    EXPECT_EQ(from_array->code_verifier, "v");

    // A bad value is reported ahead of a missing field: the last case also lacks code,
    // redirect_uri and code_verifier, yet the message is about the null client_id. In the array
    // form the length is exact, so four and six elements both fail, and a bad element is named by
    // its index, counted from 0.
    const std::pair<json, std::string> refusals[] = {
        // The first missing field in declared order is named.
        {json{{"token_endpoint", "e"}, {"client_id", "i"}, {"code_verifier", "v"}},
         "missing field `code`"},
        {json::object(), "missing field `token_endpoint`"},
        {json::array({"e", "i", "c", "r"}),
         "invalid length 4, expected struct TokenExchangeRequest with 5 elements"},
        {json::array({"e", "i", "c", "r", "v", "x"}),
         "invalid length 6, expected struct TokenExchangeRequest with 5 elements"},
        {json::array({"e", "i", 3, "r", "v"}), "[2]: invalid type: integer `3`, expected a string"},
        {json("text"), "invalid type: string \"text\", expected struct TokenExchangeRequest"},
        {json(nullptr), "invalid type: null, expected struct TokenExchangeRequest"},
        {json(12), "invalid type: integer `12`, expected struct TokenExchangeRequest"},
        {json{{"token_endpoint", "e"}, {"client_id", nullptr}},
         "client_id: invalid type: null, expected a string"},
    };
    for (const auto& [value, message] : refusals) {
        EXPECT_EQ(fit_error<TokenExchangeRequest>(value), message) << value.dump();
    }
}

TEST(FitRecord, PlainKindsNameWhatWasFoundAndExpected) {
    // A float keeps its fraction in the message, 2.0 and not 2, so that it can be told from an
    // integer.
    const std::pair<json, std::string> as_string[] = {
        {json("ok"), ""},
        {json(5), "invalid type: integer `5`, expected a string"},
        {json(-5), "invalid type: integer `-5`, expected a string"},
        {json(2.0), "invalid type: floating point `2.0`, expected a string"},
        {json(nullptr), "invalid type: null, expected a string"},
        {json(false), "invalid type: boolean `false`, expected a string"},
        {json::array(), "invalid type: sequence, expected a string"},
        {json::object(), "invalid type: map, expected a string"},
    };
    for (const auto& [value, message] : as_string) {
        EXPECT_EQ(fit_error<std::string>(value), message) << value.dump();
    }
    EXPECT_EQ(fit_error<bool>(json(1)), "invalid type: integer `1`, expected a boolean");
    // A negative number is of the right kind but out of range, so the message says "invalid
    // value"; "invalid type" is kept for a different kind of JSON value.
    EXPECT_EQ(fit_error<std::uint32_t>(json(-1)), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(fit_error<std::uint64_t>(json(-1)), "invalid value: integer `-1`, expected u64");
    // 4294967295 is 2^32 - 1, the largest u32; the next integer must be refused, not wrapped to 0.
    EXPECT_EQ(fit_error<std::uint32_t>(json(4294967295u)), "");
    EXPECT_EQ(fit_error<std::uint32_t>(json(4294967296u)),
              "invalid value: integer `4294967296`, expected u32");
    // Text is not converted to a number here, unlike in a query, where everything arrives as text.
    EXPECT_EQ(fit_error<float>(json("1")), "invalid type: string \"1\", expected f32");
    EXPECT_EQ(fit_error<std::vector<std::string>>(json::array({"a", 1})),
              "[1]: invalid type: integer `1`, expected a string");
    // Null fits an optional. Another wrong kind is reported with the message of the inner type,
    // which does not mention that null would do.
    EXPECT_EQ(fit_error<std::optional<std::string>>(json(nullptr)), "");
    EXPECT_EQ(fit_error<std::optional<std::string>>(json(1)),
              "invalid type: integer `1`, expected a string");
    // A string named in a message is written as JSON text, so quotes and controls stay readable.
    EXPECT_EQ(fit_error<bool>(json("a\"b\n")),
              "invalid type: string \"a\\\"b\\n\", expected a boolean");
}

TEST(FitRecord, NestedPathsAndOptionalFields) {
    // The second message lacks its role, so the path must carry index 1. The content in it does
    // not help, since role is required.
    json request = {{"messages", json::array({{{"role", "user"}}, {{"content", "x"}}})}};
    EXPECT_EQ(fit_error<ChatRequest>(request), "messages[1]: missing field `role`");

    // Replaces the faulty message with a good one. Its tool_calls mix a number and an object,
    // which shows that these elements are free-form and not fitted to a record.
    request["messages"][1] = {{"role", "tool"}, {"tool_calls", json::array({1, {{"b", 2}}})}};
    // Null tools must come out unset, while a max_tokens of 0 must stay a present value.
    request["tools"] = nullptr;
    request["max_tokens"] = 0;
    auto fitted = fit_record<ChatRequest>(request);
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(fitted->model, std::nullopt);
    EXPECT_EQ(fitted->tools, std::nullopt);
    EXPECT_EQ(fitted->max_tokens, 0u);
    EXPECT_EQ(fitted->messages[1].tool_calls->at(1).dump(), R"({"b":2})");

    // Optional fields still take their place in the array form.
    auto positional = fit_record<ChatRequest>(
        json::array({"m", json::array(), nullptr, "auto", 7, 0.5, nullptr, "ctx"}));
    // The call above fills all eight places, with null standing for the fields not given. Index 3
    // is tool_choice, 4 is max_tokens, 5 is temperature and 7 is client_context, so a change in
    // the declared order breaks these checks.
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->model, "m");
    EXPECT_EQ(positional->tool_choice, json("auto"));
    EXPECT_EQ(positional->max_tokens, 7u);
    EXPECT_EQ(positional->temperature, 0.5f);
    EXPECT_EQ(positional->client_context, "ctx");
}

// The target type is nlohmann::json itself, which has no shape to refuse, so depth is the only
// possible cause of the error.
TEST(FitRecord, DeepNestingIsRefusedNotRecursedInto) {
    json deep = json::array();
    for (int i = 0; i < 1000; ++i) {
        // Each pass wraps the value in one more array, giving 1001 levels in the end.
        deep = json::array({deep});
    }
    EXPECT_EQ(fit_error<nlohmann::json>(deep), "recursion limit exceeded");
    json shallow = json::array({json::array({1})});
    EXPECT_EQ(fit_error<nlohmann::json>(shallow), "");
}

TEST(JsonValueCopies, RepeatedKeysKeepTheLastAndNumbersKeepTheirKind) {
    // The key "b" appears twice on purpose. The parsed JsonValue keeps all three members in the
    // order written, which is what lets the fitter notice duplicate fields; the copy to
    // nlohmann::json then keeps only the last "b".
    auto parsed = parse_first_json_value(R"({"b":[1,-2,3.25,true,null],"a":"x","b":{"k":"v"}})");
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& members = std::get<JsonValue::Object>(parsed->data);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(to_nlohmann(*parsed).dump(), R"({"a":"x","b":{"k":"v"}})");
    EXPECT_EQ(to_nlohmann(members[0].value).dump(), "[1,-2,3.25,true,null]");

    // A round trip through JsonValue must give the same text back, including the empty object and
    // the difference between integers and floats.
    auto back = from_nlohmann(json::parse(R"({"z":[1,-2,3.25,"s",false,null,{}]})"));
    ASSERT_TRUE(back);
    EXPECT_EQ(to_nlohmann(*back).dump(), R"({"z":[1,-2,3.25,"s",false,null,{}]})");
}

}  // namespace
}  // namespace vyk::http

namespace vyk::http {
namespace {

TEST(FitRecord, FloatsBeyondTheirRangeReadAsInfinite) {
    // Converting a double beyond float's range is undefined in C++, so these rows fix the result
    // instead: infinity with the sign kept. 3.4028235e38 is slightly above the largest float but
    // nearer to it than to the next step, so it rounds down to that maximum and does not become
    // infinite.
    const std::pair<double, float> cases[] = {
        {0.7, 0.7f},
        {1e39, std::numeric_limits<float>::infinity()},
        {-1e39, -std::numeric_limits<float>::infinity()},
        {3.4028235e38, std::numeric_limits<float>::max()},
        {1e308, std::numeric_limits<float>::infinity()},
    };
    for (const auto& [number, expected] : cases) {
        auto fitted = fit_json_value<float>(nlohmann::json(number));
        ASSERT_TRUE(fitted);
        // Exact comparison is intended: each expected value is the one float the double must round
        // to, and infinities of the same sign compare equal.
        EXPECT_EQ(*fitted, expected) << number;
    }
}

}  // namespace
}  // namespace vyk::http
