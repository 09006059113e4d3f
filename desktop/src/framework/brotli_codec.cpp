/*
 * Wraps Brotli's one-shot calls, which write into a buffer sized beforehand: by the encoder's
 * upper bound when compressing, by the recorded size when expanding.
 */
#include "framework/brotli_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace vyk::framework {

Result<std::string> brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    // The bound is 0 only when the size would overflow; empty input still has a non-zero bound, so
    // it is compressed normally.
    if (out.empty()) {
        return fail("input too large for Brotli");
    }
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // string is then cut.
    std::size_t out_size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, kBrotliWindowBits, BROTLI_MODE_GENERIC,
                              bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                              &out_size, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
        return fail("Brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t expected_size) {
    std::string out(expected_size, '\0');
    std::size_t out_size = out.size();
    // One extra byte of room would hide a stream longer than recorded; the exact size is the check.
    auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    // A shorter stream decodes successfully, so the size needs its own check: with 100 recorded
    // and 90 produced, only the second condition fails.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) {
        return fail("embedded asset is not a valid Brotli stream of the recorded size");
    }
    return out;
}

}  // namespace vyk::framework
