#pragma once
// The text of a value that is not of the kind a reader expects, worded the same for records,
// query strings and command arguments: "invalid type: integer `5`, expected a string".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/json/record.hpp"

namespace vyk::http {

// How a value is named in a type mismatch: "integer `5`", "string \"x\"", "null", "map", ...
std::string describe_value(const JsonValue& value);
std::string describe_value(const nlohmann::json& value);

std::string invalid_type(const JsonValue& found, std::string_view expected);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace vyk::http
