/*
 * Turns the raw bytes of an HTTP body into UTF-8 text. decode_body_text chooses the charset: a
 * byte-order mark comes first, then the Content-Type's charset parameter, and UTF-8 when neither
 * settles it. Charsets other than UTF-8 go through convert_to_utf8, which feeds iconv in a loop
 * and collects its output in pieces; when that gives no text, the bytes are read as UTF-8 instead.
 * Nothing is shared between calls, as each conversion opens and closes a converter of its own.
 */
#include "http/client/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "runtime/trim.hpp"
#include "runtime/utf8.hpp"

namespace vyk::http {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kLongestName = 64;

// The characters of registered charset names (RFC 2978) that the converter does not read as
// syntax of its own.
bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                             c == ':' || c == '+';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// `prefix` has to be in lower case already, since only the letters of `text` are folded:
// "UTF-16LE" starts with "utf-16", but nothing would match a prefix "UTF-16".
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// How many bytes to step over when the converter stops at a sequence it cannot read: the code
// unit of the wide Unicode forms, so the rest stays aligned, else one byte.
std::size_t unit_size(std::string_view charset) {
    for (const std::string_view wide : {"utf-32", "utf32", "ucs-4", "ucs4"}) {
        if (starts_with_any_case(charset, wide)) {
            return 4;
        }
    }
    for (const std::string_view wide : {"utf-16", "utf16", "ucs-2", "ucs2", "unicode"}) {
        if (starts_with_any_case(charset, wide)) {
            return 2;
        }
    }
    return 1;
}

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

std::string_view trim_space(std::string_view text) {
    return runtime::trim(text, runtime::kWebWhiteSpace);
}

// Lets a unique_ptr own the converter, so it is closed on each way out of the conversion, also
// when appending to the text throws.
struct CloseConverter {
    void operator()(void* converter) const { iconv_close(static_cast<iconv_t>(converter)); }
};

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    if (!plain_name(charset)) {
        return std::nullopt;
    }
    const std::string name(charset);
    iconv_t opened = iconv_open("UTF-8", name.c_str());
    // iconv_open reports failure as -1, not as null. The test comes before the unique_ptr takes
    // over, which would otherwise pass the invalid handle to iconv_close.
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    const std::unique_ptr<void, CloseConverter> converter(opened);
    const std::size_t skip = unit_size(charset);

    std::string text;
    text.reserve(bytes.size());
    char buffer[4096];
    // iconv's interface takes a non-const input pointer but never writes through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool input_done = false;
    while (true) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        // With the input used up, one more call writes what a stateful charset still holds.
        const std::size_t converted = input_done ? iconv(opened, nullptr, nullptr, &out, &out_left)
                                                 : iconv(opened, &in, &in_left, &out, &out_left);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        // Appended before the result is looked at: a call that stops with an error may already
        // have written good output.
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (converted != static_cast<std::size_t>(-1)) {
            if (input_done) {
                break;
            }
            // This leads to one more pass that flushes the converter, and that pass ends the loop.
            // Empty input takes the same way and gives an empty text.
            input_done = in_left == 0;
            continue;
        }
        // The buffer is full. iconv has already moved `in` and `in_left` past what it converted,
        // so the next pass goes on from there with the buffer free again.
        if (error == E2BIG) {
            continue;
        }
        if (input_done) {
            break;
        }
        text += kReplacement;
        if (error == EILSEQ && in_left > 0) {
            // In UTF-16LE the bytes 00 DC 41 00 hold a lone surrogate and an "A". A step of two
            // bytes gives U+FFFD and then "A"; a step of one would read DC 41 as another
            // character. The minimum keeps `in_left` from wrapping below zero.
            const std::size_t step = std::min(skip, in_left);
            in += step;
            in_left -= step;
            input_done = in_left == 0;
            continue;
        }
        break;  // EINVAL: an incomplete sequence ends the input
    }
    return text;
}

std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        // Each pass drops everything up to the next semicolon, so the media type itself is not
        // tested. The first charset parameter wins, and `text/html; charset="UTF-16"` gives UTF-16
        // without the quotes.
        content_type.remove_prefix(semicolon + 1);
        semicolon = content_type.find(';');
        std::string_view parameter = trim_space(content_type.substr(0, semicolon));
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (lower_ascii(trim_space(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        std::string_view value = trim_space(parameter.substr(equals + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return runtime::utf8_lossy(bytes.substr(3));
    }
    std::optional<std::string> text;
    // The mark is cut off and the byte order named outright, so FF FE 41 00 becomes "A" with no
    // mark in front.
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        text = convert_to_utf8(bytes.substr(2), "UTF-16LE");
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        text = convert_to_utf8(bytes.substr(2), "UTF-16BE");
    } else if (auto label = content_type ? charset_parameter(*content_type) : std::nullopt) {
        const std::string name = lower_ascii(trim_space(*label));
        // For these names `text` stays empty, which sends the bytes to utf8_lossy below.
        if (name != "utf-8" && name != "utf8") {
            text = convert_to_utf8(bytes, name);
        }
    }
    // UTF-8 also stands in for every charset the system has no converter for.
    return text ? std::move(*text) : runtime::utf8_lossy(bytes);
}

}  // namespace vyk::http
