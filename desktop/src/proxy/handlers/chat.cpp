/*
 * Turns a paired app's chat request into one POST to the Korva server and wraps the outcome in a
 * record with success, data and error. The main path reads the request, takes the credentials from
 * ProxyState, builds the server's body, sends it, parses the answer and only then looks at its
 * status. Failures after the request was read go out through chat_failure; an unreadable request
 * is answered as plain text instead. The status route looks only at the stored credentials, and
 * the key route stores nothing.
 */
#include "proxy/handlers/chat.hpp"

#include "http/client/client_reason_phrase.hpp"
#include "http/json/json_request.hpp"
#include "http/json/json_text.hpp"
#include "http/json/record_writer.hpp"
#include "http/message/status.hpp"
#include "korva/api_request.hpp"
#include "korva/clients.hpp"
#include "logging/log.hpp"

namespace vyk::proxy {

namespace {

constexpr const char* kTarget = "vyk_app::proxy::handlers::chat";
// Deeper answers are refused rather than recursed into when they are written out again.
constexpr int kMaxAnswerDepth = 128;

// Success and failure both pass through here, so the app meets the same record shape whatever the
// status.
http::Response chat_answer(unsigned status, const ChatResponse& response) {
    return http::Response::json_text(status, http::json_text_of(http::write_record(response)));
}

// The empty data member is left out when written, so the app gets success as false and the error
// text, with no data key.
http::Response chat_failure(unsigned status, std::string message) {
    return chat_answer(status, ChatResponse{false, std::nullopt, std::move(message)});
}

// An engaged value means success, even when it holds a JSON null; error counts only while value is
// empty.
struct Parsed {
    std::optional<nlohmann::json> value;
    std::string error;
};

// Does not let parse errors out: nlohmann's exceptions and the depth guard's own both end up as
// text in error.
Parsed parse_answer(const std::string& text) {
    Parsed parsed;
    try {
        // The parser calls this for each value and each start or end of a container, and throwing
        // from it ends the parse. The outermost value has depth 0, so an element inside 128 nested
        // arrays has depth 128 and passes, while one inside 129 has depth 129 and is refused.
        const nlohmann::json::parser_callback_t depth_guard =
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxAnswerDepth) {
                    throw std::runtime_error("recursion limit exceeded");
                }
                // Returning false would drop the value from the result and let the parse go on.
                return true;
            };
        parsed.value = nlohmann::json::parse(text, depth_guard);
    } catch (const std::exception& e) {
        std::string message = e.what();
        // nlohmann prefixes its messages with an exception id that says nothing to a reader.
        if (message.starts_with("[json.exception.")) {
            if (auto end = message.find("] "); end != std::string::npos) {
                message.erase(0, end + 2);
            }
        }
        parsed.error = std::move(message);
    }
    return parsed;
}

// A string under detail wins over one under error. A detail of another type is passed over, so a
// list under detail with "bad" under error gives "bad"; an answer that is no object gets the fixed
// text.
std::string error_message_of(const nlohmann::json& answer) {
    if (answer.is_object()) {
        if (auto detail = answer.find("detail"); detail != answer.end() && detail->is_string()) {
            return detail->get<std::string>();
        }
        if (auto error = answer.find("error"); error != answer.end() && error->is_string()) {
            return error->get<std::string>();
        }
    }
    return "Unknown Korva API error";
}

}  // namespace

// An absent option leaves its key out rather than sending null, while messages and model are
// written each time, even for an empty message list. The order of the assignments does not matter,
// because the JSON object sorts its keys.
nlohmann::json upstream_chat_body(const ChatRequest& request) {
    nlohmann::json body = nlohmann::json::object();
    if (request.client_context) {
        body["client_context"] = *request.client_context;
    }
    if (request.client_tools) {
        body["client_tools"] = *request.client_tools;
    }
    if (request.max_tokens) {
        body["max_tokens"] = *request.max_tokens;
    }
    nlohmann::json messages = nlohmann::json::array();
    for (const ChatMessage& message : request.messages) {
        nlohmann::json item = nlohmann::json::object();
        if (message.content) {
            item["content"] = *message.content;
        }
        // The role is the one key each message gets; one that carries only tool calls goes out
        // without a content key.
        item["role"] = message.role;
        if (message.tool_call_id) {
            item["tool_call_id"] = *message.tool_call_id;
        }
        if (message.tool_calls) {
            item["tool_calls"] = *message.tool_calls;
        }
        messages.push_back(std::move(item));
    }
    body["messages"] = std::move(messages);
    // Only an absent model gets the default; an empty string is sent as it is.
    body["model"] = request.model.value_or(kDefaultChatModel);
    if (request.temperature) {
        // Written as the 64-bit value of the 32-bit float (0.7 gives 0.699999988079071);
        // infinity is written as null.
        body["temperature"] = static_cast<double>(*request.temperature);
    }
    // This member can hold any JSON, null included, so an engaged optional is not enough: null is
    // treated like an absent key.
    if (request.tool_choice && !request.tool_choice->is_null()) {
        body["tool_choice"] = *request.tool_choice;
    }
    if (request.tools) {
        body["tools"] = *request.tools;
    }
    return body;
}

runtime::Task<http::Response> chat_completions(std::shared_ptr<ProxyState> state,
                                               http::Request& request) {
    co_return co_await chat_completions_with(std::move(state), korva::chat_http_client(), request);
}

// The request is used by reference across suspension points, so it must stay alive until the task
// ends, and so must the client holder.
runtime::Task<http::Response> chat_completions_with(std::shared_ptr<ProxyState> state,
                                                    http::SharedClient& shared_client,
                                                    http::Request& request) {
    auto read = co_await http::read_json_request<ChatRequest>(request);
    if (!read) {
        co_return http::Response::text(read.error().status, read.error().text);
    }
    const ChatRequest& chat = *read;
    log::info(kTarget, "Chat completion request received");

    ServerCredentials credentials = co_await state->read_server_credentials();
    // The optionals are dereferenced below without another test, so both must be present from here
    // on.
    if (!credentials.token || !credentials.base_url) {
        log::error(kTarget, "Korva API not configured - user needs to log in");
        co_return chat_failure(503, "Korva API not configured. Please log in to the desktop app.");
    }

    const std::string model = chat.model.value_or(kDefaultChatModel);
    const std::string body = http::json_text_of(upstream_chat_body(chat));
    log::info(kTarget, "Sending request to Korva API /api/ai/chat with model: {}", model);

    auto client = shared_client.get();
    // A client that cannot be made is a local fault and gives 500; trouble with the server or its
    // answer gives 502.
    if (!client) {
        log::error(kTarget, "Failed to create HTTP client for Korva API: {}", client.error());
        co_return chat_failure(500, "Failed to create HTTP client for Korva API");
    }
    http::ClientRequest upstream =
        korva::api_request("POST", *credentials.base_url, "/api/ai/chat", *credentials.token);
    upstream.headers.add("Content-Type", "application/json");
    upstream.body = body;

    auto response = co_await (*client)->send(std::move(upstream));
    // Only a request that brought no response ends here. An error status from the server is judged
    // further down, once its body is parsed.
    if (!response) {
        const std::string& error = response.error().message;
        log::error(kTarget, "Korva API request failed: {}", error);
        co_return chat_failure(502, "Failed to reach Korva API: " + error);
    }
    const int status = response->status;
    log::info(kTarget, "Korva API response status: {}", http::status_with_reason(status));

    auto text = co_await response->body.read_all();
    Parsed parsed;
    // A failed read leaves value empty, so it leaves through the same branch as a body that is not
    // JSON.
    if (!text) {
        parsed.error = text.error().message;
    } else {
        parsed = parse_answer(*text);
    }
    // This comes before the status test, so a server error with a plain text body is reported as a
    // 502 parse failure, not under its own status.
    if (!parsed.value) {
        log::error(kTarget, "Failed to parse Korva API response: {}", parsed.error);
        co_return chat_failure(502, "Failed to parse Korva API response: " + parsed.error);
    }

    // The whole 2xx range is folded into 200: a 201 from the server reaches the app as 200.
    if (status >= 200 && status <= 299) {
        co_return chat_answer(200, ChatResponse{true, std::move(parsed.value), std::nullopt});
    }
    std::string message = error_message_of(*parsed.value);
    log::error(kTarget, "Korva API error: {}", message);
    // The server's status is kept where relayable_status yields one; otherwise the app sees 502.
    co_return chat_failure(http::relayable_status(status).value_or(502), std::move(message));
}

// Makes the same two presence tests as the chat path and sends nothing to the server, so true does
// not mean that the token is accepted there.
runtime::Task<http::Response> chat_status(std::shared_ptr<ProxyState> state, http::Request&) {
    const ServerCredentials credentials = co_await state->read_server_credentials();
    const ChatStatusResponse answer{credentials.token.has_value() &&
                                    credentials.base_url.has_value()};
    co_return http::Response::json(200, http::write_record(answer));
}

// The body must still read as a SetApiKeyRequest, but the key in it is dropped and the app is told
// of success.
runtime::Task<http::Response> set_api_key(std::shared_ptr<ProxyState>, http::Request& request) {
    auto read = co_await http::read_json_request<SetApiKeyRequest>(request);
    if (!read) {
        co_return http::Response::text(read.error().status, read.error().text);
    }
    log::warn(kTarget, "set_api_key called but OpenAI key is deprecated - chat now uses Korva API");
    const SetApiKeyResponse answer{
        "OpenAI key is no longer required. Chat routes through Korva API.", true};
    co_return http::Response::json(200, http::write_record(answer));
}

}  // namespace vyk::proxy
