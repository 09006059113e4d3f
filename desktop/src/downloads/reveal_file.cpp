#include "downloads/reveal_file.hpp"

#include <filesystem>
#include <system_error>

#include "platform/reveal.hpp"

namespace vyk::downloads {

Result<void> reveal_file(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error) || error) {
        return fail("File not found");
    }
    return platform::reveal_in_file_manager(path);
}

}  // namespace vyk::downloads
