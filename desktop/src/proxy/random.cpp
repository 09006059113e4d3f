#include "proxy/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "runtime/hex.hpp"

namespace vyk::proxy {
namespace {

void fill_random(std::uint8_t* bytes, std::size_t count) {
    if (count > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(bytes, static_cast<int>(count)) != 1) {
        std::fputs("fatal: the secure random generator failed\n", stderr);
        std::abort();
    }
}

}  // namespace

void warm_random_source_in_background() {
    std::thread([] {
        std::array<std::uint8_t, 8> bytes{};
        fill_random(bytes.data(), bytes.size());
    }).detach();
}

std::string pairing_code_from(std::uint32_t draw) {
    return fmt::format("{:08}", draw % 100'000'000u);
}

std::string uuid_v4_from(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 1 (RFC 4122)
    std::string hex = runtime::lower_hex(bytes.data(), bytes.size());
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

std::string generate_pairing_code() {
    std::array<std::uint8_t, 4> bytes{};
    fill_random(bytes.data(), bytes.size());
    const std::uint32_t draw = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return pairing_code_from(draw);
}

std::string generate_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    return uuid_v4_from(bytes);
}

std::string random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    fill_random(bytes.data(), bytes.size());
    return runtime::lower_hex(bytes.data(), bytes.size());
}

}  // namespace vyk::proxy
