#include "plugins/command_args.hpp"

#include <fmt/format.h>

namespace vyk::plugins {

Result<nlohmann::json> read_args(std::string_view command, std::string_view args_json) {
    auto args = nlohmann::json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        return fail(fmt::format("invalid args for command {}: expected an object", command));
    }
    return args;
}

Result<std::string> text_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return fail(fmt::format("invalid args: `{}` must be a string", key));
    }
    return it->get<std::string>();
}

Result<std::uint64_t> id_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) {
        return fail(fmt::format("invalid args: `{}` must be a resource id", key));
    }
    return it->get<std::uint64_t>();
}

}  // namespace vyk::plugins
