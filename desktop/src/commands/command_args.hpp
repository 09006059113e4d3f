#pragma once
// The named arguments of one command call. The page sends them as one JSON object with
// camelCase keys; each command asks for its arguments in its own order, and the first one
// that cannot be read becomes the call's error, worded as the page expects it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace vyk::commands {

class CommandArgs {
  public:
    // Arguments text that is not a JSON object carries no keys: every argument is missing.
    CommandArgs(std::string command, std::string_view args_json);

    const std::string& command() const { return command_; }

    // The argument under `key`, which must be a JSON string.
    Result<std::string> string(std::string_view key) const;

    // The raw value under `key`, or null when the key is absent; for arguments that other
    // readers decode (records). Their errors go through invalid_args.
    const nlohmann::json* find(std::string_view key) const;

    // "invalid args `key` for command `name`: reason"
    std::string invalid_args(std::string_view key, std::string_view reason) const;
    // The full text for an argument whose key is absent.
    std::string missing(std::string_view key) const;

  private:
    std::string command_;
    nlohmann::json args_;
};

}  // namespace vyk::commands
