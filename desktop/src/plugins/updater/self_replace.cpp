/*
 * Installs a new program file over the old one and starts it in the same process.
 * replace_executable writes a temporary file beside the target, flushes it and renames it into
 * place, so the target name refers to either the old program or the complete new one.
 * restart_program then replaces the process image, reusing the original arguments.
 */
#include "plugins/updater/self_replace.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vyk::plugins::updater {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error_number) {
    return std::strerror(error_number);
}

bool is_permission_error(int error_number) {
    return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest;
// a signal's interruption is retried.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The arguments of this process as the kernel recorded them at start.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends in a NUL, so empty ones survive: "vyk\0\0--x\0" gives "vyk", "" and
    // "--x".
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return args;
}

}  // namespace

// Call this before replace_executable: once the running file has been renamed over, Linux appends
// " (deleted)" to this link.
Result<fs::path> running_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(fmt::format("Cannot find the running executable: {}", ec.message()));
    }
    return path;
}

std::string install_refused_text(int error_number, const fs::path& folder) {
    if (is_permission_error(error_number)) {
        return fmt::format(
            "Cannot install the update: {} is not writable by this user ({}). This copy of Vyk "
            "appears to be installed by a package manager; update it with the package manager "
            "instead.",
            folder.string(), errno_text(error_number));
    }
    return fmt::format("Cannot install the update in {}: {}", folder.string(),
                       errno_text(error_number));
}

Result<void> replace_executable(const fs::path& target, std::string_view bytes) {
    // Read up front for the permission bits, and so that a missing target fails before anything is
    // written.
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return fail(
            fmt::format("Cannot install the update: {}: {}", target.string(), errno_text(errno)));
    }
    // The temporary file must share the target's folder, since rename is atomic only within one
    // file system. A bare file name has an empty parent, hence ".".
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp =
        (folder / fmt::format(".{}.update-XXXXXX", target.filename().string())).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail(install_refused_text(errno, folder));
    }
    // Callers build the text from errno before this runs, so close and unlink cannot overwrite the
    // error being reported.
    auto abandon = [&](std::string text) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(text));
    };
    if (auto written = write_all(fd, bytes); !written) {
        return abandon(fmt::format("Cannot write the update: {}", written.error()));
    }
    // mkstemp creates the file readable and writable by its owner only, so the old program's mode,
    // including the execute bits, is copied. This follows the writing because a write can clear
    // setuid bits.
    if (::fchmod(fd, info.st_mode & 07777) != 0) {
        return abandon(install_refused_text(errno, folder));
    }
    // Without this flush, a crash after the rename could leave the target name on a file whose
    // contents never reached the disk.
    if (::fsync(fd) != 0) {
        return abandon(fmt::format("Cannot write the update: {}", errno_text(errno)));
    }
    // The descriptor is gone even when close fails, so this path removes the file itself instead
    // of using `abandon`, which would close again.
    if (::close(fd) != 0) {
        const int error_number = errno;
        ::unlink(temp.c_str());
        return fail(fmt::format("Cannot write the update: {}", errno_text(error_number)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temp.c_str());
        return fail(install_refused_text(error_number, folder));
    }
    // Make the rename itself durable before the old program goes away.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Returns only on failure; on success the new program takes over this process and its id.
Result<void> restart_program(const fs::path& executable) {
    auto args = own_arguments();
    if (args.empty()) {
        args.push_back(executable.string());
    }
    // The pointers refer to the strings in `args`, which must not change before execv; the list
    // has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Standard streams stay; everything else closes when the new program starts.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), argv.data());
    return fail(fmt::format("Cannot restart {}: {}", executable.string(), errno_text(errno)));
}

}  // namespace vyk::plugins::updater
