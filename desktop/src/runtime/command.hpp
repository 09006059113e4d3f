#pragma once
// One call of the page to a named native command, as the desktop framework hands it over.
// The dispatcher does not know where the call came from (web view, test host, test).

#include <functional>
#include <string>

#include "runtime/managed_state.hpp"
#include "runtime/result.hpp"

namespace vyk::runtime {

struct CommandCall {
    std::string name;
    // The arguments object as JSON text; "{}" when the page passed none.
    std::string args_json;
    // Answers the call exactly once: the result as JSON text, or the error text.
    // May be called from any thread; the framework carries it back to the page.
    std::function<void(Result<std::string>)> reply;
};

// Returns whether it handled the call; an unhandled call is refused by the framework.
using CommandHandler = std::function<bool(const ManagedState&, CommandCall)>;

}  // namespace vyk::runtime
