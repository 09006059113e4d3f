#include "commands/command_contract.hpp"

#include "http/json/json_text.hpp"

namespace vyk::commands {

std::string json_text(const nlohmann::ordered_json& value) {
    // Texts in the state came in as JSON or UTF-8 checked input; replacing keeps a stray
    // byte from turning an answer into an exception.
    return http::json_text_of(value);
}

CommandResult null_result() {
    return std::string("null");
}

}  // namespace vyk::commands
