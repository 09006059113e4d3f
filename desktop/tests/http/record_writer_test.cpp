/*
 * Reads chat requests from JSON and writes them out again, comparing once with exact text and once
 * with a second pass through reader and writer.
 */
#include "http/record_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/json_text.hpp"
#include "proxy/handlers/chat.hpp"

namespace vyk::http {
namespace {

using proxy::ChatRequest;

TEST(WriteRecord, KeysInDeclaredOrderNestedRecordsAndAbsentOptionalsAsNull) {
    // Keys missing here, such as model and the message's tool_calls, must come out as null. 0.5 is
    // exact in binary, so the float prints without stray digits.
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
    // A failed read leaves the test here, before the result is dereferenced.
    ASSERT_TRUE(read.ok()) << read.error();
    const nlohmann::ordered_json written = write_record(*read);
    auto again = fit_record<ChatRequest>(nlohmann::json(written));
    ASSERT_TRUE(again.ok()) << again.error();
    // Comparing the two written forms needs no equality operator on the record itself.
    EXPECT_EQ(write_record(*again), written);
}

}  // namespace
}  // namespace vyk::http
