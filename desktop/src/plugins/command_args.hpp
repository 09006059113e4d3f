#pragma once
// Reading the arguments object of a plugin command and writing its answer.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace vyk::plugins {

// The arguments object; anything else is an error naming the command.
Result<nlohmann::json> read_args(std::string_view command, std::string_view args_json);

// A member that holds a text.
Result<std::string> text_arg(const nlohmann::json& args, const char* key);

// A member that holds a resource id (a non-negative integer).
Result<std::uint64_t> id_arg(const nlohmann::json& args, const char* key);

}  // namespace vyk::plugins
