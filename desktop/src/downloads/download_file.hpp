#pragma once
// Fetching a file from the Korva server and saving it into the user's Downloads folder under
// the name the answer gives, when that is a plain file name.

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::downloads {

// The body is held whole in memory before it is written; past this it is refused.
inline constexpr std::size_t kDownloadBodyLimit = std::size_t{1} << 30;

struct DownloadSettings {
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
    std::size_t body_limit = kDownloadBodyLimit;
};

// Fetches `url` with the bearer token and saves the body in the Downloads folder; the saved
// file's path as text.
runtime::Task<Result<std::string>> download_file(std::string url, std::string token,
                                                 DownloadSettings settings);
// With the real clock and the usual limit.
runtime::Task<Result<std::string>> download_file(std::string url, std::string token);

}  // namespace vyk::downloads
