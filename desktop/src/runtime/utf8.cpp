/*
 * Decodes one UTF-8 sequence at a time and builds validation and lossy conversion on that step.
 * The reader gives a code point and its length, or no code point and the number of bytes to skip.
 * The two loops test for empty input first and then drop the reported length, which is at least 1,
 * so they come to an end.
 */
#include "runtime/utf8.hpp"

#include <cstdint>

namespace vyk::runtime {

Utf8Sequence read_utf8_sequence(std::string_view bytes) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t need = 0;
    // The second byte's range is narrower after some leads: that is what rules out overlong
    // forms, surrogates and code points past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // 80 to BF are continuation bytes, and C0, C1 and F5 to FF start no valid sequence.
        return {std::nullopt, 1};
    }
    // The mask keeps the lead's payload bits: 1F, 0F or 07 for a need of 1, 2 or 3. In hex, E2 80
    // 89 gives 2, then 80, then 2009.
    char32_t code_point = lead & (0x3F >> need);
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= bytes.size()) {
            return {std::nullopt, k};
        }
        const std::uint8_t byte = at(k);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) {
            // The offending byte is not counted, so it is read afresh: E2 41 skips one byte and
            // then yields "A".
            return {std::nullopt, k};
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, need + 1};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = read_utf8_sequence(bytes);
        if (!sequence.code_point) {
            return false;
        }
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence sequence = read_utf8_sequence(bytes);
        if (sequence.code_point) {
            out.append(bytes.substr(0, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

}  // namespace vyk::runtime
