#include "http/message/visible_ascii.hpp"

#include <algorithm>

namespace vyk::http {

bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

}  // namespace vyk::http
