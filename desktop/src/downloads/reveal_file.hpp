#pragma once
// Showing a saved download to the user: the page asks for it by the path the download
// answered with.

#include <string>

#include "runtime/result.hpp"
#include "runtime/run_time.hpp"

namespace vyk::downloads {

// Shows an existing file or folder in the file manager; "File not found" otherwise.
Result<void> reveal_file(const std::string& path);

}  // namespace vyk::downloads
