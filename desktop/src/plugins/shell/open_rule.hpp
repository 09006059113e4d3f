#pragma once
// Which URLs the page may open with the desktop's default handler.

#include <string_view>

namespace vyk::plugins::shell {

// The default open rule: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (searched, not anchored at
// the end), so mail, telephone and web links open and file:, javascript: and the rest do not.
bool open_allowed(std::string_view url);

}  // namespace vyk::plugins::shell
