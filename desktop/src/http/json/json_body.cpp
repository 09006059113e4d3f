#include "http/json/json_body.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "runtime/utf8.hpp"

namespace vyk::http {

namespace {

constexpr std::string_view kBufferPrefix = "Failed to buffer the request body: ";
constexpr std::string_view kParsePrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kFitPrefix =
    "Failed to deserialize the JSON body into the target type: ";

// --- media type -------------------------------------------------------------------------

bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_lower(std::string_view text, std::string_view lower_text) {
    if (text.size() != lower_text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_text[i]) {
            return false;
        }
    }
    return true;
}

class MediaTypeScanner {
  public:
    explicit MediaTypeScanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_ows() {
        while (!at_end() && is_ows(peek())) {
            ++pos_;
        }
    }
    bool take(char c) {
        if (!at_end() && peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string_view token() {
        std::size_t start = pos_;
        while (!at_end() && is_tchar(peek())) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }
    bool quoted_string() {
        if (!take('"')) {
            return false;
        }
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (at_end()) {
                    return false;
                }
                ++pos_;
            }
        }
        return false;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool has_json_subtype(std::string_view subtype) {
    if (equals_lower(subtype, "json")) {
        return true;
    }
    std::size_t plus = subtype.rfind('+');
    return plus != std::string_view::npos && plus > 0 &&
           equals_lower(subtype.substr(plus + 1), "json");
}

// --- JSON text --------------------------------------------------------------------------

// Counts the bytes the parser has taken, so errors can name their line and column.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        if (consumed_ != nullptr) {
            ++*consumed_;
        }
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

std::string position_text(std::string_view text, std::size_t consumed) {
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    // A line break that is itself the offending byte is counted on the line it ends.
    for (std::size_t i = 0; i + 1 < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {} column {}", line, consumed - line_start);
}

// The parser's own description without its exception tag, its position (ours is written in
// the reader's style instead) or the echo of the offending token.
std::string describe_parse_error(std::string message, const std::string& last_token) {
    if (message.starts_with("[json.exception.")) {
        std::size_t end = message.find("] ");
        if (end != std::string::npos) {
            message.erase(0, end + 2);
        }
    }
    if (message.starts_with("parse error")) {
        std::size_t colon = message.find(": ");
        if (colon != std::string::npos) {
            message.erase(0, colon + 2);
        }
    }
    std::string echo = "; last read: '" + last_token + "'";
    if (std::size_t at = message.find(echo); at != std::string::npos) {
        message.erase(at, echo.size());
    }
    return message;
}

class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return add(JsonValue{nullptr}); }
    bool boolean(bool value) override { return add(JsonValue{value}); }
    bool number_integer(number_integer_t value) override {
        return add(JsonValue{static_cast<std::int64_t>(value)});
    }
    bool number_unsigned(number_unsigned_t value) override {
        return add(JsonValue{static_cast<std::uint64_t>(value)});
    }
    bool number_float(number_float_t value, const string_t&) override {
        return add(JsonValue{static_cast<double>(value)});
    }
    bool string(string_t& value) override { return add(JsonValue{std::move(value)}); }
    bool binary(binary_t&) override {
        error_ = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(JsonValue{JsonValue::Object{}}); }
    bool key(string_t& key) override {
        std::get<JsonValue::Object>(open_.back()->data).push_back(JsonMember{std::move(key), {}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue{JsonValue::Array{}}); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        error_ = describe_parse_error(ex.what(), last_token);
        error_position_ = position;
        return false;
    }

    const std::string& error() const { return error_; }
    // Bytes taken up to the error, the parser's look-ahead not counted; none for errors
    // that the builder raised itself.
    std::optional<std::size_t> error_position() const { return error_position_; }
    JsonValue take() { return std::move(root_); }

  private:
    // Where the next value goes: the root, the end of an array, or the last key's member.
    JsonValue* slot() {
        if (open_.empty()) {
            return &root_;
        }
        JsonValue* container = open_.back();
        if (auto* elements = std::get_if<JsonValue::Array>(&container->data)) {
            return &elements->emplace_back();
        }
        return &std::get<JsonValue::Object>(container->data).back().value;
    }
    bool add(JsonValue value) {
        *slot() = std::move(value);
        return true;
    }
    bool open(JsonValue container) {
        if (open_.size() >= kMaxJsonDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        JsonValue* at = slot();
        *at = std::move(container);
        open_.push_back(at);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    JsonValue root_;
    std::vector<JsonValue*> open_;
    std::string error_;
    std::optional<std::size_t> error_position_;
};

}  // namespace

bool is_json_content_type(std::string_view value) {
    MediaTypeScanner scan(value);
    scan.skip_ows();
    std::string_view type = scan.token();
    if (type.empty() || !scan.take('/')) {
        return false;
    }
    std::string_view subtype = scan.token();
    if (subtype.empty()) {
        return false;
    }
    scan.skip_ows();
    while (!scan.at_end()) {
        if (!scan.take(';')) {
            return false;
        }
        scan.skip_ows();
        if (scan.at_end()) {
            break;
        }
        if (scan.token().empty() || !scan.take('=')) {
            return false;
        }
        if (!scan.at_end() && scan.peek() == '"') {
            if (!scan.quoted_string()) {
                return false;
            }
        } else if (scan.token().empty()) {
            return false;
        }
        scan.skip_ows();
    }
    return equals_lower(type, "application") && has_json_subtype(subtype);
}

Result<JsonValue> parse_first_json_value(std::string_view text) {
    std::size_t consumed = 0;
    ValueBuilder builder;
    CountingIterator first(text.data(), &consumed);
    CountingIterator last(text.data() + text.size(), nullptr);
    bool parsed = false;
    try {
        parsed =
            nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/false);
    } catch (const std::exception& ex) {
        return fail(runtime::utf8_lossy(ex.what()));
    }
    if (!parsed) {
        return fail(fmt::format("{} at {}", runtime::utf8_lossy(builder.error()),
                                position_text(text, builder.error_position().value_or(consumed))));
    }
    return builder.take();
}

namespace {

Rejection not_json() {
    return Rejection{415, "Expected request with `Content-Type: application/json`"};
}

ReadResult<JsonValue> parse_body(std::string_view body) {
    auto value = parse_first_json_value(body);
    if (!value) {
        return Rejection{400, fmt::format("{}{}", kParsePrefix, value.error())};
    }
    return std::move(*value);
}

}  // namespace

ReadResult<JsonValue> read_json_value(std::optional<std::string_view> content_type,
                                      std::string_view body) {
    if (!content_type || !is_json_content_type(*content_type)) {
        return not_json();
    }
    if (body.size() > kJsonBodyLimit) {
        return Rejection{413, fmt::format("{}length limit exceeded", kBufferPrefix)};
    }
    return parse_body(body);
}

ReadResult<JsonValue> read_json_value(std::optional<std::string_view> content_type,
                                      const BodyResult& body) {
    if (!content_type || !is_json_content_type(*content_type)) {
        return not_json();
    }
    if (!body) {
        if (body.error().too_large()) {
            return Rejection{413, fmt::format("{}length limit exceeded", kBufferPrefix)};
        }
        return Rejection{
            400, fmt::format("{}{}", kBufferPrefix, runtime::utf8_lossy(body.error().message))};
    }
    return read_json_value(content_type, *body);
}

Rejection unfit_body(std::string_view reason) {
    return Rejection{422, fmt::format("{}{}", kFitPrefix, runtime::utf8_lossy(reason))};
}

}  // namespace vyk::http
