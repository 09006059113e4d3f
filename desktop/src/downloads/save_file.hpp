#pragma once
// Writing a downloaded file into a folder without ever replacing an entry that is there.

#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::downloads {

// Creates a new file in `folder` called `name`, or the first free numbered alternative, and
// writes `bytes` into it. Creation is exclusive, so a file that appears meanwhile (another
// download of the same name) is never overwritten: the next number is tried instead.
// Fails with "Failed to save file: {}".
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes);

// The same in the user's Downloads folder, looked up now rather than at start-up, so a folder
// the user moved meanwhile is followed; "Could not find Downloads folder" when there is none.
// The folder itself is never created.
Result<std::filesystem::path> save_in_downloads(std::string_view name, std::string_view bytes);

}  // namespace vyk::downloads
