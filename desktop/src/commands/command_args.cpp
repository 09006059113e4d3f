#include "commands/command_args.hpp"

#include <fmt/format.h>

#include "http/json/type_mismatch.hpp"

namespace vyk::commands {

namespace {

nlohmann::json parse_object(std::string_view text) {
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return nlohmann::json::object();
    }
    return parsed;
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
        return fail(invalid_args(key, http::invalid_type(*value, "a string")));
    }
    return value->get<std::string>();
}

}  // namespace vyk::commands
