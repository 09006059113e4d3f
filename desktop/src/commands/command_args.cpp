#include "commands/command_args.hpp"

#include <fmt/format.h>

namespace vyk::proxy {

namespace {

nlohmann::json parse_object(std::string_view text) {
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return nlohmann::json::object();
    }
    return parsed;
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::string_view args_json)
    : command_(std::move(command)), args_(parse_object(args_json)) {}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    auto it = args_.find(key);
    if (it == args_.end()) {
        return nullptr;
    }
    return &*it;
}

std::string CommandArgs::invalid_args(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string CommandArgs::missing(std::string_view key) const {
    return invalid_args(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) {
        return fail(missing(key));
    }
    if (!value->is_string()) {
        return fail(invalid_args(key, invalid_type(*value, "a string")));
    }
    return value->get<std::string>();
}

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", dump(value));
        case nlohmann::json::value_t::string:
            return fmt::format("string {}", dump(value));
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace vyk::proxy
