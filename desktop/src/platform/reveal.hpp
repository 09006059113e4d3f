#pragma once
// Showing a file to the user in the desktop's file manager.

#include <filesystem>
#include <string>

#include "runtime/result.hpp"

namespace vyk::platform {

// Asks the file manager to open the item's folder with the item selected, through the
// freedesktop FileManager1 interface on the session bus; where no file manager offers that
// interface, opens the containing folder with the desktop's default handler. Returns once the
// request is handed over, without waiting for the file manager. Fails with
// "Failed to reveal file: {}" when neither could be started.
Result<void> reveal_in_file_manager(const std::filesystem::path& item);

// The same on the message bus at `bus_address` (tests run their own bus); an empty address
// means there is no bus to ask and only the default handler is tried.
Result<void> reveal_in_file_manager(const std::filesystem::path& item,
                                    const std::string& bus_address);

}  // namespace vyk::platform
