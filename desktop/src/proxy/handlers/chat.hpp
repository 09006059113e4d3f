/*
 * Declares the JSON records of the chat routes and the handlers that work with them. Each record
 * struct has a describe_record overload beside it that ties key names to members. A request
 * arrives as ChatRequest, is rewritten by upstream_chat_body for the server, and its outcome
 * returns as ChatResponse. Handlers share ownership of the ProxyState, but take the request and
 * the client by reference, so those must outlive the returned task.
 */
#pragma once
// /chat/completions, /chat/status and /chat/api-key: a paired app uses the Korva server's AI
// chat through the proxy without ever holding the user's credentials.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client/client.hpp"
#include "http/json/record.hpp"
#include "http/server/router.hpp"
#include "proxy/state.hpp"

namespace vyk::proxy {

// One turn of the conversation. Only role is mandatory in the type; the other members are sent on
// only when present.
struct ChatMessage {
    std::string role;
    std::optional<std::string> content;
    // Kept as raw JSON and passed on unexamined, so the shape of a tool call is left to the
    // server.
    std::optional<std::vector<nlohmann::json>> tool_calls;
    std::optional<std::string> tool_call_id;
};
// The std::type_identity argument carries the type without needing an object, and since its
// template argument belongs to this namespace, argument-dependent lookup finds the overload from
// elsewhere.
constexpr auto describe_record(std::type_identity<ChatMessage>) {
    return http::record<ChatMessage>("ChatMessage", http::field("role", &ChatMessage::role),
                                     http::field("content", &ChatMessage::content),
                                     http::field("tool_calls", &ChatMessage::tool_calls),
                                     http::field("tool_call_id", &ChatMessage::tool_call_id));
}

// What the app may ask for. A new option has to be added here, in the description below and in
// upstream_chat_body, or it will not reach the server.
struct ChatRequest {
    // When absent, kDefaultChatModel is used.
    std::optional<std::string> model;
    std::vector<ChatMessage> messages;
    std::optional<std::vector<nlohmann::json>> tools;
    // A single JSON value of any shape, such as a string or an object; null counts as absent.
    std::optional<nlohmann::json> tool_choice;
    std::optional<std::uint32_t> max_tokens;
    // Widened to double when sent. A value such as 0.5 is exact in binary and keeps its digits.
    std::optional<float> temperature;
    std::optional<std::vector<nlohmann::json>> client_tools;
    std::optional<std::string> client_context;
};
constexpr auto describe_record(std::type_identity<ChatRequest>) {
    return http::record<ChatRequest>("ChatRequest", http::field("model", &ChatRequest::model),
                                     http::field("messages", &ChatRequest::messages),
                                     http::field("tools", &ChatRequest::tools),
                                     http::field("tool_choice", &ChatRequest::tool_choice),
                                     http::field("max_tokens", &ChatRequest::max_tokens),
                                     http::field("temperature", &ChatRequest::temperature),
                                     http::field("client_tools", &ChatRequest::client_tools),
                                     http::field("client_context", &ChatRequest::client_context));
}

// Read so that the route still checks the shape of its input; the handler does not use the key.
struct SetApiKeyRequest {
    std::string api_key;
};
constexpr auto describe_record(std::type_identity<SetApiKeyRequest>) {
    return http::record<SetApiKeyRequest>("SetApiKeyRequest",
                                          http::field("api_key", &SetApiKeyRequest::api_key));
}

// The handlers fill data on success and error on failure, not both. They initialise it by
// position, so the order of the members matters.
struct ChatResponse {
    bool success = false;
    std::optional<nlohmann::json> data;
    std::optional<std::string> error;
};
// Keys success, data, error; absent ones left out. The data value keeps its sorted keys.
constexpr auto describe_record(std::type_identity<ChatResponse>) {
    return http::record<ChatResponse>(
        "ChatResponse", http::field("success", &ChatResponse::success),
        http::field("data", &ChatResponse::data, http::Absent::left_out),
        http::field("error", &ChatResponse::error, http::Absent::left_out));
}

// True when both the token and the base URL are present; one alone is not enough.
struct ChatStatusResponse {
    bool configured = false;
};
constexpr auto describe_record(std::type_identity<ChatStatusResponse>) {
    return http::record<ChatStatusResponse>(
        "ChatStatusResponse", http::field("configured", &ChatStatusResponse::configured));
}

// Initialised by position in set_api_key, with the message first.
struct SetApiKeyResponse {
    std::string message;
    bool success = false;
};
constexpr auto describe_record(std::type_identity<SetApiKeyResponse>) {
    return http::record<SetApiKeyResponse>("SetApiKeyResponse",
                                           http::field("message", &SetApiKeyResponse::message),
                                           http::field("success", &SetApiKeyResponse::success));
}

// The body sent to the server's /api/ai/chat: sorted keys, no white space.
nlohmann::json upstream_chat_body(const ChatRequest& request);

// Used for the body sent and again for the logged model name, so the two agree when the app names
// no model.
inline constexpr const char* kDefaultChatModel = "gpt-4o";

// With the process-wide chat client.
runtime::Task<http::Response> chat_completions(std::shared_ptr<ProxyState> state,
                                               http::Request& request);
// With a client of the caller's (tests use short time limits).
runtime::Task<http::Response> chat_completions_with(std::shared_ptr<ProxyState> state,
                                                    http::SharedClient& client,
                                                    http::Request& request);
runtime::Task<http::Response> chat_status(std::shared_ptr<ProxyState> state,
                                          http::Request& request);
runtime::Task<http::Response> set_api_key(std::shared_ptr<ProxyState> state,
                                          http::Request& request);

}  // namespace vyk::proxy
