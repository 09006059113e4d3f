#include "signin/code_exchange.hpp"

#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "http/client.hpp"
#include "runtime/utf8.hpp"

namespace vyk::proxy {

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

std::string_view trim_ascii_space(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The charset parameter of a media type ("text/html; charset=\"UTF-16\""), if any.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        content_type.remove_prefix(semicolon + 1);
        semicolon = content_type.find(';');
        std::string_view parameter = trim_ascii_space(content_type.substr(0, semicolon));
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (lower_ascii(trim_ascii_space(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        std::string_view value = trim_ascii_space(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

// The labels of the encodings supported here, as browsers name them.
Charset charset_of_label(std::string_view label) {
    static constexpr std::array<std::pair<std::string_view, Charset>, 29> labels{{
        {"unicode-1-1-utf-8", Charset::utf8},
        {"unicode11utf8", Charset::utf8},
        {"unicode20utf8", Charset::utf8},
        {"utf-8", Charset::utf8},
        {"utf8", Charset::utf8},
        {"x-unicode20utf8", Charset::utf8},
        {"unicodefffe", Charset::utf16be},
        {"utf-16be", Charset::utf16be},
        {"csunicode", Charset::utf16le},
        {"iso-10646-ucs-2", Charset::utf16le},
        {"ucs-2", Charset::utf16le},
        {"unicode", Charset::utf16le},
        {"unicodefeff", Charset::utf16le},
        {"utf-16", Charset::utf16le},
        {"utf-16le", Charset::utf16le},
        {"ansi_x3.4-1968", Charset::windows1252},
        {"ascii", Charset::windows1252},
        {"cp1252", Charset::windows1252},
        {"cp819", Charset::windows1252},
        {"csisolatin1", Charset::windows1252},
        {"ibm819", Charset::windows1252},
        {"iso-8859-1", Charset::windows1252},
        {"iso-ir-100", Charset::windows1252},
        {"iso8859-1", Charset::windows1252},
        {"iso88591", Charset::windows1252},
        {"iso_8859-1", Charset::windows1252},
        {"l1", Charset::windows1252},
        {"latin1", Charset::windows1252},
        {"us-ascii", Charset::windows1252},
    }};
    std::string lowered = lower_ascii(trim_ascii_space(label));
    if (lowered == "iso_8859-1:1987" || lowered == "windows-1252" || lowered == "x-cp1252") {
        return Charset::windows1252;
    }
    for (const auto& [name, charset] : labels) {
        if (name == lowered) {
            return charset;
        }
    }
    return Charset::utf8;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

constexpr char32_t replacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit_at = [&](std::size_t i) {
        auto first = static_cast<unsigned char>(bytes[i]);
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little_endian ? (second << 8) | first : (first << 8) | second);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t unit = unit_at(i);
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                char16_t low = unit_at(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                                         (char32_t(low) - 0xDC00));
                    continue;
                }
            }
            append_utf8(out, replacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    if (i < bytes.size()) {
        append_utf8(out, replacement);  // an odd byte at the end
    }
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    static constexpr std::array<char16_t, 32> high_controls{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (byte >= 0x80 && byte <= 0x9F) {
            append_utf8(out, high_controls[byte - 0x80]);
        } else {
            append_utf8(out, byte);
        }
    }
    return out;
}

std::optional<std::string_view> text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
        return std::nullopt;
    }
    return std::string_view(it->get_ref<const std::string&>());
}

// The JSON reader's description without its exception tag ("[json.exception.parse_error.101]").
std::string parse_error_text(const std::string& what) {
    std::string_view text = what;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    return std::string(text);
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return runtime::utf8_lossy(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return decode_utf16(bytes.substr(2), true);
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return decode_utf16(bytes.substr(2), false);
    }
    Charset charset = Charset::utf8;
    if (content_type) {
        if (auto label = charset_parameter(*content_type)) {
            charset = charset_of_label(*label);
        }
    }
    switch (charset) {
        case Charset::utf16le:
            return decode_utf16(bytes, true);
        case Charset::utf16be:
            return decode_utf16(bytes, false);
        case Charset::windows1252:
            return decode_windows1252(bytes);
        case Charset::utf8:
            break;
    }
    return runtime::utf8_lossy(bytes);
}

std::string token_error_text(std::string_view body_text) {
    nlohmann::json parsed = nlohmann::json::parse(body_text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return fmt::format("Token exchange failed: {}", body_text);
    }
    if (auto description = text_member(parsed, "error_description")) {
        return std::string(*description);
    }
    if (auto error = text_member(parsed, "error")) {
        return std::string(*error);
    }
    return "Token exchange failed";
}

Result<TokenResponse> read_token_response(std::string_view body) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Failed to parse token response: {}", parse_error_text(e.what())));
    }
    TokenResponse response;
    auto access_token = text_member(parsed, "access_token");
    if (!access_token) {
        return fail("Missing access_token");
    }
    response.access_token = *access_token;
    auto id_token = text_member(parsed, "id_token");
    if (!id_token) {
        return fail("Missing id_token");
    }
    response.id_token = *id_token;
    if (auto refresh_token = text_member(parsed, "refresh_token")) {
        response.refresh_token = std::string(*refresh_token);
    }
    response.token_type = std::string(text_member(parsed, "token_type").value_or("Bearer"));
    auto expires_in = parsed.find("expires_in");
    // The reader keeps non-negative integers as unsigned; negatives, fractions, exponents and
    // integers past 64 bits are other kinds.
    if (expires_in != parsed.end() && expires_in->is_number_unsigned()) {
        response.expires_in = expires_in->get<std::uint64_t>();
    }
    return response;
}

nlohmann::ordered_json to_json(const TokenResponse& response) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["access_token"] = response.access_token;
    json["id_token"] = response.id_token;
    json["refresh_token"] = response.refresh_token ? nlohmann::ordered_json(*response.refresh_token)
                                                   : nlohmann::ordered_json(nullptr);
    json["token_type"] = response.token_type;
    json["expires_in"] = response.expires_in ? nlohmann::ordered_json(*response.expires_in)
                                             : nlohmann::ordered_json(nullptr);
    return json;
}

runtime::Task<Result<TokenResponse>> exchange_oauth_code(TokenExchangeRequest request,
                                                         std::chrono::milliseconds time_limit) {
    // A client of its own for this one call: no User-Agent, no cookies, dropped at the end.
    http::ClientSettings settings;
    settings.total_timeout = time_limit;
    auto client = http::Client::create(std::move(settings));
    if (!client) {
        co_return fail(fmt::format("Token exchange request failed: {}", client.error()));
    }
    http::ClientRequest post;
    post.method = "POST";
    post.url = std::move(request.token_endpoint);
    post.body = http::Form{{
        {"client_id", std::move(request.client_id)},
        {"grant_type", "authorization_code"},
        {"code", std::move(request.code)},
        {"redirect_uri", std::move(request.redirect_uri)},
        {"code_verifier", std::move(request.code_verifier)},
    }};
    auto response = co_await (*client)->send(std::move(post));
    if (!response) {
        co_return fail(fmt::format("Token exchange request failed: {}", response.error().message));
    }
    auto body = co_await response->body.read_all(token_response_limit);
    if (response->status < 200 || response->status > 299) {
        std::string text =
            body ? decode_body_text(*body, response->headers.get("content-type")) : std::string();
        co_return fail(token_error_text(text));
    }
    if (!body) {
        co_return fail(fmt::format("Failed to parse token response: {}", body.error().message));
    }
    co_return read_token_response(*body);
}

runtime::Task<CommandResult> exchange_oauth_code_command(CommandContext context) {
    const nlohmann::json* value = context.args.find("req");
    if (value == nullptr) {
        co_return fail(context.args.missing("req"));
    }
    auto request = http::fit_record<TokenExchangeRequest>(*value);
    if (!request) {
        co_return fail(context.args.invalid_args("req", request.error()));
    }
    auto tokens = co_await exchange_oauth_code(std::move(*request), token_exchange_time_limit);
    if (!tokens) {
        co_return fail(tokens.error());
    }
    co_return json_text(to_json(*tokens));
}

}  // namespace vyk::proxy
