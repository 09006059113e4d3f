/*
 * Builds a form body by running each name and value through one byte-wise encoder, so a bare "&"
 * or "=" in the result is always a separator.
 */
#include "http/client/client_form.hpp"

namespace vyk::http {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string form_encode(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would give a negative index below; as
        // unsigned, 0xC3 splits into 12 and 3, giving "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0f]);
        }
    }
    return out;
}

std::string encode_form(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Even an empty name and value leave "=" behind, so only the first field finds this empty.
        if (!out.empty()) {
            out.push_back('&');
        }
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

}  // namespace vyk::http
