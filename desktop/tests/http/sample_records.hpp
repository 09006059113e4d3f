/*
 * Pairs plain structs with constexpr describe_record overloads that list each JSON key beside the
 * member it belongs to. The overloads differ only in their std::type_identity argument, so a
 * description is picked by type without building a record. A new member needs its own field entry,
 * as nothing else here ties it to a key.
 */
#pragma once
// The proxy's request records, described as the proxy describes them, for the reader tests.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/record.hpp"

namespace vyk::http::samples {

struct InitPairingRequest {
    std::string app_name;
    std::string instance_id;
};
// The key is a string separate from the member pointer, so renaming a member leaves the JSON key
// as it was.
constexpr auto describe_record(std::type_identity<InitPairingRequest>) {
    return record<InitPairingRequest>("InitPairingRequest",
                                      field("app_name", &InitPairingRequest::app_name),
                                      field("instance_id", &InitPairingRequest::instance_id));
}

// Only role is a plain member; the others can be absent, which is kept apart from an empty string
// or an empty list.
struct ChatMessage {
    std::string role;
    std::optional<std::string> content;
    // The elements stay raw JSON, so a call of any shape fits without a record of its own.
    std::optional<std::vector<nlohmann::json>> tool_calls;
    std::optional<std::string> tool_call_id;
};
constexpr auto describe_record(std::type_identity<ChatMessage>) {
    return record<ChatMessage>("ChatMessage", field("role", &ChatMessage::role),
                               field("content", &ChatMessage::content),
                               field("tool_calls", &ChatMessage::tool_calls),
                               field("tool_call_id", &ChatMessage::tool_call_id));
}

struct ChatRequest {
    std::optional<std::string> model;
    // Not optional, so the struct itself cannot tell a missing list from an empty one.
    std::vector<ChatMessage> messages;
    std::optional<std::vector<nlohmann::json>> tools;
    // Can be empty or hold a JSON null, two different states of this type.
    std::optional<nlohmann::json> tool_choice;
    // Holds 0 to 4294967295; a negative number or a fraction has no place in it.
    std::optional<std::uint32_t> max_tokens;
    // Single precision: 0.5 is held exactly, 0.1 only approximately.
    std::optional<float> temperature;
    std::optional<std::vector<nlohmann::json>> client_tools;
    std::optional<std::string> client_context;
};
constexpr auto describe_record(std::type_identity<ChatRequest>) {
    return record<ChatRequest>("ChatRequest", field("model", &ChatRequest::model),
                               field("messages", &ChatRequest::messages),
                               field("tools", &ChatRequest::tools),
                               field("tool_choice", &ChatRequest::tool_choice),
                               field("max_tokens", &ChatRequest::max_tokens),
                               field("temperature", &ChatRequest::temperature),
                               field("client_tools", &ChatRequest::client_tools),
                               field("client_context", &ChatRequest::client_context));
}

struct SetApiKeyRequest {
    std::string api_key;
};
constexpr auto describe_record(std::type_identity<SetApiKeyRequest>) {
    return record<SetApiKeyRequest>("SetApiKeyRequest",
                                    field("api_key", &SetApiKeyRequest::api_key));
}

// All five members are plain strings, so an absent value has no state of its own here.
struct TokenExchangeRequest {
    std::string token_endpoint;
    std::string client_id;
    std::string code;
    std::string redirect_uri;
    std::string code_verifier;
};
constexpr auto describe_record(std::type_identity<TokenExchangeRequest>) {
    return record<TokenExchangeRequest>(
        "TokenExchangeRequest", field("token_endpoint", &TokenExchangeRequest::token_endpoint),
        field("client_id", &TokenExchangeRequest::client_id),
        field("code", &TokenExchangeRequest::code),
        field("redirect_uri", &TokenExchangeRequest::redirect_uri),
        field("code_verifier", &TokenExchangeRequest::code_verifier));
}

// A record of one string, described in the same way as the body records above.
struct PairPollQuery {
    std::string instance_id;
};
constexpr auto describe_record(std::type_identity<PairPollQuery>) {
    return record<PairPollQuery>("PairPollQuery",
                                 field("instance_id", &PairPollQuery::instance_id));
}

}  // namespace vyk::http::samples
