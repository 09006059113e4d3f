// How values are named when they have the wrong type: the same words for a value read from
// text (records, query strings) and one handed over as parsed JSON (command arguments).

#include "http/json/type_mismatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyk::http {
namespace {

TEST(TypeMismatch, NamesTheValueFoundAndTheTypeExpected) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5", "invalid type: integer `5`, expected a string"},
        {"-5", "invalid type: integer `-5`, expected a string"},
        {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string"},
        {"2.5", "invalid type: floating point `2.5`, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"null", "invalid type: null, expected a string"},
        {"[]", "invalid type: sequence, expected a string"},
        {"{}", "invalid type: map, expected a string"},
        {"\"x\"", "invalid type: string \"x\", expected a string"},
    };
    for (const auto& [json, text] : cases) {
        const auto parsed = nlohmann::json::parse(json);
        EXPECT_EQ(invalid_type(parsed, "a string"), text) << json;
        EXPECT_EQ(invalid_type(from_nlohmann(parsed).value(), "a string"), text) << json;
    }
}

TEST(TypeMismatch, NamesWhatOnlyParsedJsonCanHold) {
    EXPECT_EQ(describe_value(nlohmann::json::binary({1, 2})), "byte array");
    EXPECT_EQ(describe_value(nlohmann::json(nlohmann::json::value_t::discarded)), "unknown value");
}

}  // namespace
}  // namespace vyk::http
