#pragma once
// The log filter: a list of directives such as "debug", "vyk_app::proxy=trace,warn".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/level.hpp"
#include "runtime/result.hpp"

namespace vyk::log {

class Filter {
  public:
    // INFO and above for every target.
    static Filter info_default();
    // Admits nothing.
    static Filter off();
    // Parses comma-separated directives; an error text names what is malformed.
    static Result<Filter> parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any event can pass with, or none when nothing passes.
    std::optional<Level> most_verbose() const;

  private:
    // A limit of none means "off" for the matching events.
    struct TargetDirective {
        std::string target;
        std::optional<Level> limit;
    };
    std::optional<Level> default_limit_;
    std::vector<TargetDirective> targets_;  // longest target first
};

}  // namespace vyk::log
