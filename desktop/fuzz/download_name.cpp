// The content-disposition reader and the naming of a download: whatever name the answer gives,
// the file lands inside the Downloads folder under a plain name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download_name.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = vyk::fuzz::as_text(data, size);
    auto name = vyk::downloads::attachment_file_name(value);
    (void)vyk::downloads::attachment_file_name(std::nullopt);
    if (!name) {
        return 0;
    }
    if (!vyk::downloads::is_plain_file_name(*name)) {
        __builtin_trap();
    }
    for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{99}, UINT64_MAX}) {
        const std::string numbered = vyk::downloads::numbered_file_name(*name, n);
        if (!vyk::downloads::is_plain_file_name(numbered) || numbered == *name) {
            __builtin_trap();
        }
    }
    return 0;
}
