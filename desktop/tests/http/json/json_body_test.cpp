/*
 * Checks how a request body becomes a typed record or a refusal with an HTTP status and exact
 * text. The tests follow the stages of read_json_body: media type (415), collection of the body
 * (413 or 400), JSON syntax (400), then fit to the record (422). Most cases are tables of bodies
 * run through expect_answers, which gets its reader, and so its record type, from a lambda. Other
 * tests look at the values read, or give input that is wrong at two stages to show which one
 * answers.
 */
#include "http/json/json_body.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "proxy/handlers/chat.hpp"
#include "proxy/handlers/pairing.hpp"

namespace vyk::http {
namespace {

using proxy::ChatRequest;
using proxy::InitPairingRequest;
using proxy::SetApiKeyRequest;

// The two prefixes separate the 400 answers from the 422 ones: the first introduces a syntax
// error, the second a value that parsed but does not have the record's shape.
const std::string kParsePrefix = "Failed to parse the request body as JSON: ";
const std::string kFitPrefix = "Failed to deserialize the JSON body into the target type: ";
const Rejection kNotJson{415, "Expected request with `Content-Type: application/json`"};
const Rejection kTooLarge{413, "Failed to buffer the request body: length limit exceeded"};

// Type and subtype are compared without regard to case, and a +json suffix counts only with
// something before it, so application/+json is refused. Parameters must be well formed even though
// their values do not matter: a bare trailing semicolon passes, while a name without a value or an
// unclosed quote makes the whole header fail. Blanks around the value are accepted, but not one
// before the slash.
TEST(JsonContentType, JsonMediaTypesWithAnyParametersAndCase) {
    const std::pair<std::string, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=UTF-8", true},
        {"Application/JSON", true},
        {"APPLICATION/Json ; Charset=\"utf-8\"", true},
        {"application/vnd.api+json", true},
        {"application/problem+JSON", true},
        {"application/ld+json; profile=\"a;b\"", true},
        {" application/json ", true},
        {"application/json;", true},
        {"text/json", false},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/x-json", false},
        {"application/json-seq", false},
        {"application/+json", false},
        {"application/json+xml", false},
        {"application", false},
        {"json", false},
        {"", false},
        {"application/json garbage", false},
        {"application/json; charset", false},
        {"application/json; charset=\"utf-8", false},
        {"application /json", false},
        {"application/js\xC3\xB6n", false},
    };
    // The name json here is the expected verdict, not a document.
    for (const auto& [value, json] : cases) {
        EXPECT_EQ(is_json_content_type(value), json) << value;
    }
}

// Status and text of a refusal, or "" when the body was read.
struct Answer {
    unsigned status;
    std::string text;
};

// Reduces a read to status and text so that a table row can state both outcomes. The record itself
// is dropped, so a 200 row shows only that the body was accepted; ValuesAreReadAsWritten checks
// contents.
template <typename T>
Answer answer(std::optional<std::string_view> content_type, std::string_view body) {
    auto read = read_json_body<T>(content_type, body);
    if (read) {
        return {200, ""};
    }
    return {read.error().status, read.error().text};
}

struct BodyCase {
    std::string body;
    unsigned status;
    std::string text;
};

// The callable picks the record type, which lets one loop serve every table. The checks are
// EXPECT, so a failing row does not hide the rows after it, and the body is printed to identify
// the row.
void expect_answers(const std::vector<BodyCase>& cases, auto read) {
    for (const auto& c : cases) {
        Answer got = read(c.body);
        EXPECT_EQ(got.status, c.status) << c.body;
        EXPECT_EQ(got.text, c.text) << c.body;
    }
}

TEST(JsonBody, PairingStartBodies) {
    // Columns count the bytes consumed on the current line, including the one that caused the
    // error. An object cut off after its comma is 16 bytes long and fails at column 16; with a
    // closing brace in the seventeenth place it fails at 17. For an unexpected string the column
    // is where that token ends, hence 15 for the missing colon. With 129 opening brackets the last
    // one is refused at column 129, so the first 128 levels pass.
    expect_answers(
        {
            {R"({"app_name":"Excel","instance_id":"abc"})", 200, ""},
            {R"(["Excel","abc"])", 200, ""},
            {R"({"instance_id":"abc","app_name":"Excel","extra":[1,{"x":null}]})", 200, ""},
            // Only the first value is read; what follows is not looked at.
            {R"({"app_name":"a","instance_id":"b"} {"broken")", 200, ""},
            {R"({"app_name":"a","instance_id":"b"}garbage)", 200, ""},
            {R"(["a","b"],)", 200, ""},
            {"\n\t {\"app_name\":\"\",\"instance_id\":\"\"}", 200, ""},
            // Not well-formed: 400 with the parser's description and where it stopped.
            {"", 400,
             kParsePrefix + "syntax error while parsing value - unexpected end of input; "
                            "expected '[', '{', or a literal at line 1 column 0"},
            {"   ", 400,
             kParsePrefix + "syntax error while parsing value - unexpected end of input; "
                            "expected '[', '{', or a literal at line 1 column 3"},
            {R"({"app_name":"a",)", 400,
             kParsePrefix + "syntax error while parsing object key - unexpected end of input; "
                            "expected string literal at line 1 column 16"},
            {"{\n  \"app_name\": tru\n}", 400,
             kParsePrefix +
                 "syntax error while parsing value - invalid literal at line 2 column 18"},
            {R"({"app_name":"a",})", 400,
             kParsePrefix + "syntax error while parsing object key - unexpected '}'; "
                            "expected string literal at line 1 column 17"},
            {R"({"app_name" "a"})", 400,
             kParsePrefix + "syntax error while parsing object separator - unexpected string "
                            "literal; expected ':' at line 1 column 15"},
            {"{\"app_name\":\"a\xFF\"}", 400,
             kParsePrefix + "syntax error while parsing value - invalid string: ill-formed UTF-8 "
                            "byte at line 1 column 15"},
            {R"({"app_name":"\ud800"})", 400,
             kParsePrefix +
                 "syntax error while parsing value - invalid string: surrogate "
                 "U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 20"},
            {R"([1e400])", 400,
             kParsePrefix + "number overflow parsing '1e400' at line 1 column 6"},
            {std::string(129, '[') + std::string(129, ']'), 400,
             kParsePrefix + "recursion limit exceeded at line 1 column 129"},
            // Well-formed but not the record: 422, with the path below the top level.
            {R"({"app_name":"Excel"})", 422, kFitPrefix + "missing field `instance_id`"},
            {R"({})", 422, kFitPrefix + "missing field `app_name`"},
            {R"({"app_name":"a","app_name":"b","instance_id":"c"})", 422,
             kFitPrefix + "duplicate field `app_name`"},
            {R"({"app_name":5,"instance_id":"c"})", 422,
             kFitPrefix + "app_name: invalid type: integer `5`, expected a string"},
            {R"({"app_name":"a","instance_id":null})", 422,
             kFitPrefix + "instance_id: invalid type: null, expected a string"},
            {R"({"app_name":"a","instance_id":["x"]})", 422,
             kFitPrefix + "instance_id: invalid type: sequence, expected a string"},
            {R"({"app_name":{"x":1},"instance_id":"c"})", 422,
             kFitPrefix + "app_name: invalid type: map, expected a string"},
            {R"({"app_name":true,"instance_id":"c"})", 422,
             kFitPrefix + "app_name: invalid type: boolean `true`, expected a string"},
            {R"({"app_name":-2.50,"instance_id":"c"})", 422,
             kFitPrefix + "app_name: invalid type: floating point `-2.5`, expected a string"},
            {R"(["Excel"])", 422,
             kFitPrefix + "invalid length 1, expected struct InitPairingRequest with 2 elements"},
            {R"([])", 422,
             kFitPrefix + "invalid length 0, expected struct InitPairingRequest with 2 elements"},
            {R"(["a","b","c"])", 422,
             kFitPrefix + "invalid length 3, expected struct InitPairingRequest with 2 elements"},
            {R"(["a",7])", 422, kFitPrefix + "[1]: invalid type: integer `7`, expected a string"},
            {R"("Excel")", 422,
             kFitPrefix + "invalid type: string \"Excel\", expected struct InitPairingRequest"},
            {R"(null)", 422, kFitPrefix + "invalid type: null, expected struct InitPairingRequest"},
            {R"(42 trailing)", 422,
             kFitPrefix + "invalid type: integer `42`, expected struct InitPairingRequest"},
            // The first problem in the order written is the one named.
            {R"({"app_name":1,"app_name":"b"})", 422,
             kFitPrefix + "app_name: invalid type: integer `1`, expected a string"},
            // Unknown keys may repeat; they are ignored.
            {R"({"x":1,"x":2,"app_name":"a","instance_id":"b"})", 200, ""},
        },
        [](const std::string& body) {
            // The media type is fixed to a valid one, so each refusal in the table comes from the
            // body.
            return answer<InitPairingRequest>("application/json", body);
        });
}

// Covers optional fields, nested records and number ranges. An optional field may be null or left
// out in the object form, but the array form needs all eight places, so two elements are refused
// even though the rest could be null. Error paths join keys and indexes, as in
// messages[1].content, and a missing or duplicate field is reported at the record that holds it,
// as in messages[0].
TEST(JsonBody, ChatBodies) {
    // For max_tokens, 4294967295 is the largest u32 and passes, while 4294967296 and -1 are
    // integers out of range and give "invalid value". A number written with a fraction or exponent
    // is a float and gives "invalid type", even when it is whole: 1e2 is refused and shown as
    // 100.0. A temperature of 1e39 is too large for a float but is still accepted.
    expect_answers(
        {
            {R"({"messages":[]})", 200, ""},
            {R"({"model":null,"messages":[{"role":"user","content":null}],"stream":true})", 200,
             ""},
            {R"({"messages":[],"max_tokens":4294967295,"temperature":1e39})", 200, ""},
            {R"({"messages":[],"tool_choice":null,"tools":[{"b":1,"a":2}]})", 200, ""},
            {R"([null,[],null,null,null,null,null,null])", 200, ""},
            {R"({"messages":[["user","hi",null,null]]})", 200, ""},
            {R"({"model":"gpt-4o"})", 422, kFitPrefix + "missing field `messages`"},
            {R"({"messages":[{"content":"hi"}]})", 422,
             kFitPrefix + "messages[0]: missing field `role`"},
            {R"({"messages":[{"role":"user"},{"role":"user","content":[1]}]})", 422,
             kFitPrefix + "messages[1].content: invalid type: sequence, expected a string"},
            {R"({"messages":[{"role":"a","role":"b"}]})", 422,
             kFitPrefix + "messages[0]: duplicate field `role`"},
            {R"({"messages":[["user"]]})", 422,
             kFitPrefix +
                 "messages[0]: invalid length 1, expected struct ChatMessage with 4 elements"},
            {R"({"messages":["hi"]})", 422,
             kFitPrefix + "messages[0]: invalid type: string \"hi\", expected struct ChatMessage"},
            {R"({"messages":{}})", 422,
             kFitPrefix + "messages: invalid type: map, expected a sequence"},
            {R"({"messages":[],"max_tokens":-1})", 422,
             kFitPrefix + "max_tokens: invalid value: integer `-1`, expected u32"},
            {R"({"messages":[],"max_tokens":1.5})", 422,
             kFitPrefix + "max_tokens: invalid type: floating point `1.5`, expected u32"},
            {R"({"messages":[],"max_tokens":4294967296})", 422,
             kFitPrefix + "max_tokens: invalid value: integer `4294967296`, expected u32"},
            {R"({"messages":[],"max_tokens":"10"})", 422,
             kFitPrefix + "max_tokens: invalid type: string \"10\", expected u32"},
            {R"({"messages":[],"max_tokens":1e2})", 422,
             kFitPrefix + "max_tokens: invalid type: floating point `100.0`, expected u32"},
            {R"({"messages":[],"temperature":"0.7"})", 422,
             kFitPrefix + "temperature: invalid type: string \"0.7\", expected f32"},
            {R"({"messages":[],"tools":{"a":1}})", 422,
             kFitPrefix + "tools: invalid type: map, expected a sequence"},
            {R"({"messages":[],"client_context":1})", 422,
             kFitPrefix + "client_context: invalid type: integer `1`, expected a string"},
            {R"({"messages":[],"messages":[]})", 422, kFitPrefix + "duplicate field `messages`"},
            {R"([null,[]])", 422,
             kFitPrefix + "invalid length 2, expected struct ChatRequest with 8 elements"},
            {R"(true)", 422,
             kFitPrefix + "invalid type: boolean `true`, expected struct ChatRequest"},
        },
        [](const std::string& body) { return answer<ChatRequest>("application/json", body); });

    // A record with one field still needs its object or array around the value, and the length
    // message then uses the singular "1 element".
    expect_answers(
        {
            {R"({"api_key":"sk-1"})", 200, ""},
            {R"(["sk-1"])", 200, ""},
            {R"({})", 422, kFitPrefix + "missing field `api_key`"},
            {R"([])", 422,
             kFitPrefix + "invalid length 0, expected struct SetApiKeyRequest with 1 element"},
            {R"(["a","b"])", 422,
             kFitPrefix + "invalid length 2, expected struct SetApiKeyRequest with 1 element"},
        },
        [](const std::string& body) { return answer<SetApiKeyRequest>("application/json", body); });
}

TEST(JsonBody, ValuesAreReadAsWritten) {
    auto read = read_json_body<ChatRequest>(
        "application/json",
        R"({"model":"","messages":[{"role":"user","content":"h\u00e9","tool_calls":[{"z":1,"a":[1.50,18446744073709551616]}]},["tool",null,null,"id-1"]],)"
        R"("tool_choice":{"type":"function"},"temperature":0.7,"max_tokens":4294967295,"tools":[{"name":"x","name":"y"}]})");
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(read) << read.error().text;
    // An empty string stays a value; only null or a missing key leaves an optional field unset.
    EXPECT_EQ(read->model, "");
    ASSERT_EQ(read->messages.size(), 2u);
    EXPECT_EQ(read->messages[0].content, "h\xC3\xA9");
    // The number 18446744073709551616 in this call is 2^64, one more than a 64-bit unsigned
    // integer holds, so it turns into a double. The dump lists "a" before "z" because
    // nlohmann::json sorts object keys by default, so the written order cannot be expected here.
    ASSERT_TRUE(read->messages[0].tool_calls);
    // Free-form values keep their content; numbers keep their kind (a too large integer is
    // a float), and a repeated key inside them keeps the last value.
    EXPECT_EQ((*read->messages[0].tool_calls)[0].dump(),
              R"({"a":[1.5,1.8446744073709552e+19],"z":1})");
    EXPECT_EQ(read->messages[1].role, "tool");
    EXPECT_EQ(read->messages[1].content, std::nullopt);
    EXPECT_EQ(read->messages[1].tool_call_id, "id-1");
    EXPECT_EQ(read->tool_choice->dump(), R"({"type":"function"})");
    EXPECT_EQ(read->temperature, 0.7f);
    EXPECT_EQ(read->max_tokens, 4294967295u);
    EXPECT_EQ((*read->tools)[0].dump(), R"({"name":"y"})");

    // 1e39 lies above the largest float, about 3.4e38, and reads as infinity instead of being
    // refused. The null tool_choice must leave the field unset: the field takes free-form JSON, so
    // a stored JSON null would be a different result.
    auto far = read_json_body<ChatRequest>(
        "application/json", R"({"messages":[],"temperature":1e39,"tool_choice":null})");
    ASSERT_TRUE(far);
    EXPECT_TRUE(std::isinf(*far->temperature));
    EXPECT_EQ(far->tool_choice, std::nullopt);

    // An integer is accepted where a float is expected. The reverse does not hold, as the
    // max_tokens cases in ChatBodies show.
    auto whole =
        read_json_body<ChatRequest>("application/json", R"({"messages":[],"temperature":1})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->temperature, 1.0f);

    // Strings are neither trimmed nor cut at a NUL. The expected value is built with an explicit
    // length of 3, since a std::string made from the literal alone would end after the "a".
    auto pairing =
        read_json_body<InitPairingRequest>("application/json", R"([" Excel ","a\u0000b"])");
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->app_name, " Excel ");
    EXPECT_EQ(pairing->instance_id, std::string("a\0b", 3));
}

TEST(JsonBody, MediaTypeIsTestedFirst) {
    // The body is valid for the record, so the media type alone decides each case. An absent
    // header is refused like a wrong one.
    const std::string valid = R"({"app_name":"a","instance_id":"b"})";
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {std::nullopt, false},
        {"text/plain", false},
        {"application/x-www-form-urlencoded", false},
        {"application/json; charset=utf-8", true},
        {"application/vnd.vyk+json", true},
    };
    // The whole Rejection is compared, so status and text must both match. The error is read only
    // for refused cases, because an accepted read has none.
    for (const auto& [content_type, accepted] : cases) {
        auto read = read_json_body<InitPairingRequest>(content_type, valid);
        EXPECT_EQ(read.ok(), accepted) << content_type.value_or("(none)");
        if (!accepted) {
            EXPECT_EQ(read.error(), kNotJson);
        }
    }
    // Even a body that is too long or unreadable is refused for its media type first.
    EXPECT_EQ(read_json_body<InitPairingRequest>(std::nullopt, std::string(kJsonBodyLimit + 1, ' '))
                  .error(),
              kNotJson);
    // BodyResult carries either the body or the reason it could not be collected. The media type
    // must be tested before that reason is looked at, otherwise these two reads would answer 413
    // and 400.
    EXPECT_EQ(
        read_json_body<InitPairingRequest>("text/plain", BodyResult(body_too_large())).error(),
        kNotJson);
    EXPECT_EQ(
        read_json_body<InitPairingRequest>("text/plain", BodyResult(body_failed("x"))).error(),
        kNotJson);
}

// The limit is inclusive, and it holds both for a body passed directly and for one wrapped in a
// BodyResult.
TEST(JsonBody, CollectionLimit) {
    // A valid body of exactly the limit, padded inside an ignored key.
    const std::string head = R"({"app_name":"a","instance_id":"b","pad":")";
    // The 2 leaves room for the closing quote and brace. The head is 41 bytes, so the padding is
    // kJsonBodyLimit - 43 and the total comes to exactly kJsonBodyLimit.
    std::string at_limit = head + std::string(kJsonBodyLimit - head.size() - 2, 'x') + "\"}";
    // Guards the arithmetic above: a body shorter than the limit would still be accepted and the
    // boundary would go untested.
    ASSERT_EQ(at_limit.size(), kJsonBodyLimit);
    EXPECT_TRUE(read_json_body<InitPairingRequest>("application/json", at_limit));
    EXPECT_TRUE(read_json_body<InitPairingRequest>("application/json",
                                                   BodyResult(std::string_view(at_limit))));

    // The extra space comes after the complete value, where the parser does not look, so only the
    // length check can refuse this body.
    std::string over = at_limit + " ";
    EXPECT_EQ(read_json_body<InitPairingRequest>("application/json", over).error(), kTooLarge);
    EXPECT_EQ(
        read_json_body<InitPairingRequest>("application/json", BodyResult(std::string_view(over)))
            .error(),
        kTooLarge);
    EXPECT_EQ(read_json_body<InitPairingRequest>("application/json", BodyResult(body_too_large()))
                  .error(),
              kTooLarge);
    // A failed transfer answers 400, not 413, and its reason follows the same "Failed to buffer"
    // wording. The parentheses around Rejection are needed because the preprocessor would
    // otherwise split the macro's arguments at the comma inside the braces.
    EXPECT_EQ(read_json_body<InitPairingRequest>(
                  "application/json", BodyResult(body_failed("connection reset by peer")))
                  .error(),
              (Rejection{400, "Failed to buffer the request body: connection reset by peer"}));
}

}  // namespace
}  // namespace vyk::http
