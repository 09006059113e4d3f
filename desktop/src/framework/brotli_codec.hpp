#pragma once
// Brotli for the embedded page files: compressed once at build time, expanded per request.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::framework {

// The window the build uses for the page files (2^22 bytes).
inline constexpr int kBrotliWindowBits = 22;

// Best quality with the 22-bit window.
Result<std::string> brotli_compress(std::string_view bytes);

// Expands a whole stream; `expected_size` is what the table recorded, checked on the way out.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t expected_size);

}  // namespace vyk::framework
