#pragma once
// The update feed's address: a URL template with {{target}}, {{arch}} and {{current_version}}.

#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace vyk::plugins::updater {

// Fills every placeholder; fails unless the result is an absolute https URL with a host, since
// the feed decides what gets installed and must not be reachable over plain transport.
Result<std::string> fill_endpoint(std::string_view url_template, std::string_view target,
                                  std::string_view arch, std::string_view current_version);

}  // namespace vyk::plugins::updater
