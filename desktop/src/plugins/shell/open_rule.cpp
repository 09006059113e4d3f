#include "plugins/shell/open_rule.hpp"

#include <regex>

namespace vyk::plugins::shell {

bool open_allowed(std::string_view url) {
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                 std::regex::ECMAScript | std::regex::optimize);
    return std::regex_search(url.begin(), url.end(), rule);
}

}  // namespace vyk::plugins::shell
