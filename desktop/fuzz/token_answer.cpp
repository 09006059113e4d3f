// The token endpoint's answer: the body's charset decoding, the error text of a refusal and the
// reading of a success. The first line is the Content-Type value ("-" for none).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "http/client/charset.hpp"
#include "http/json/record_writer.hpp"
#include "runtime/utf8.hpp"
#include "signin/code_exchange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = vyk::fuzz::as_text(data, size);
    auto lines = vyk::fuzz::split_lines(text, 2);
    std::optional<std::string_view> content_type;
    std::string_view body = text;
    if (lines.size() == 2) {
        if (lines[0] != "-") {
            content_type = lines[0];
        }
        body = lines[1];
    }
    const std::string decoded = vyk::http::decode_body_text(body, content_type);
    if (!vyk::runtime::is_valid_utf8(decoded)) {
        __builtin_trap();
    }
    (void)vyk::signin::token_error_text(decoded);
    auto token = vyk::signin::read_token_response(body);
    if (token) {
        (void)vyk::http::write_record(*token).dump();
    }
    return 0;
}
