#include "downloads/save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "downloads/download_name.hpp"
#include "platform/known_folders.hpp"

namespace vyk::downloads {

namespace {

bool entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    // A dangling link is an entry too: the name is taken.
    auto status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::exists(status);
}

enum class Created { yes, name_taken, failed };

// Creates the file only if nothing of that name exists, then writes all bytes.
Created create_and_write(const std::filesystem::path& path, std::string_view bytes,
                         std::string& failure) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Created::name_taken;
        }
        failure = std::error_code(errno, std::generic_category()).message();
        return Created::failed;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return Created::failed;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        failure = std::error_code(errno, std::generic_category()).message();
        return Created::failed;
    }
    return Created::yes;
}

}  // namespace

Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes) {
    if (!is_plain_file_name(name)) {
        // Callers pass only plain names; this keeps every write inside the folder regardless.
        return fail("Failed to save file: not a plain file name");
    }
    std::uint64_t n = 0;
    for (;;) {
        std::filesystem::path candidate =
            folder / (n == 0 ? std::string(name) : numbered_file_name(name, n));
        ++n;
        if (entry_exists(candidate)) {
            continue;
        }
        std::string failure;
        switch (create_and_write(candidate, bytes, failure)) {
            case Created::yes:
                return candidate;
            case Created::name_taken:
                continue;
            case Created::failed:
                return fail(fmt::format("Failed to save file: {}", failure));
        }
    }
}

Result<std::filesystem::path> save_in_downloads(std::string_view name, std::string_view bytes) {
    auto folder = platform::downloads_folder();
    if (!folder) {
        return fail("Could not find Downloads folder");
    }
    return save_new_file(*folder, name, bytes);
}

}  // namespace vyk::downloads
