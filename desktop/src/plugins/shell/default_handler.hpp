#pragma once
// Opening a URL with the desktop's default handler for its scheme (the browser for web links),
// as the user's settings choose it.

#include <string>

#include "runtime/result.hpp"

namespace vyk::plugins::shell {

Result<void> launch_default_handler(const std::string& url);

}  // namespace vyk::plugins::shell
