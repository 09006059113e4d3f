/*
 * Checks how records become JSON and are read back, using the proxy's chat request and a small
 * local record. JSON goes through fit_record into a record, write_record turns that into ordered
 * JSON, and the result is compared as text or read in again. The local record covers optionals
 * whose key is dropped when they are empty.
 */
#include "http/json/record_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/json/json_text.hpp"
#include "proxy/handlers/chat.hpp"

namespace vyk::http {
namespace {

using proxy::ChatRequest;

TEST(WriteRecord, KeysInDeclaredOrderNestedRecordsAndAbsentOptionalsAsNull) {
    // The input keys come in another order than the expected text, so the output order has to come
    // from the record's description. Inside tool_choice, z before a becomes a before z, because
    // nlohmann::json keeps object keys sorted.
    auto read = fit_record<ChatRequest>(
        nlohmann::json::parse(R"({"temperature":0.5,"messages":[{"role":"user","content":"hi"}],)"
                              R"("tool_choice":{"z":1,"a":[true]},"max_tokens":7})"));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(json_text_of(write_record(*read)),
              R"({"model":null,"messages":[{"role":"user","content":"hi","tool_calls":null,)"
              R"("tool_call_id":null}],"tools":null,"tool_choice":{"a":[true],"z":1},)"
              R"("max_tokens":7,"temperature":0.5,"client_tools":null,"client_context":null})");
}

TEST(WriteRecord, WhatIsWrittenReadsBackTheSame) {
    auto read = fit_record<ChatRequest>(nlohmann::json::parse(
        R"({"model":"m","messages":[{"role":"tool","tool_call_id":"c1","tool_calls":[{}]}],)"
        R"("tools":[],"client_tools":[1,"x"],"client_context":"ctx"})"));
    ASSERT_TRUE(read.ok()) << read.error();
    const nlohmann::ordered_json written = write_record(*read);
    // Converting to plain nlohmann::json sorts the keys, so this second read cannot lean on the
    // written order, while the ordered_json comparison below does take order into account.
    auto again = fit_record<ChatRequest>(nlohmann::json(written));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(write_record(*again), written);
}

struct Shown {
    std::optional<std::string> kept_as_null;
    std::optional<std::uint64_t> left_out;
    std::optional<nlohmann::json> value;
};
constexpr auto describe_record(std::type_identity<Shown>) {
    // Without a third argument an empty optional is written as null; Absent::left_out drops the
    // key instead.
    return record<Shown>("Shown", field("kept_as_null", &Shown::kept_as_null),
                         field("left_out", &Shown::left_out, Absent::left_out),
                         field("value", &Shown::value, Absent::left_out));
}

TEST(WriteRecord, AnOptionalLeftOutWhenAbsentIsWrittenWhenPresentAndReadsBack) {
    struct Case {
        Shown value;
        std::string text;
    };
    // A 0 in left_out is a present value and must be written; only an empty optional loses its
    // key.
    const Case cases[] = {
        {Shown{}, R"({"kept_as_null":null})"},
        {Shown{"a", 0, nlohmann::json("v")}, R"({"kept_as_null":"a","left_out":0,"value":"v"})"},
        {Shown{std::nullopt, 7, nlohmann::json::parse(R"({"b":1,"a":[{"d":0,"c":1}]})")},
         R"({"kept_as_null":null,"left_out":7,"value":{"a":[{"c":1,"d":0}],"b":1}})"},
    };
    for (const Case& c : cases) {
        const nlohmann::ordered_json written = write_record(c.value);
        EXPECT_EQ(json_text_of(written), c.text);
        auto again = fit_record<Shown>(nlohmann::json(written));
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(write_record(*again), written) << c.text;
    }
    // A list of records, as the pairing lists are written.
    EXPECT_EQ(json_text_of(write_json(std::vector<Shown>{Shown{}, Shown{"x", 1, std::nullopt}})),
              R"([{"kept_as_null":null},{"kept_as_null":"x","left_out":1}])");
}

}  // namespace
}  // namespace vyk::http
