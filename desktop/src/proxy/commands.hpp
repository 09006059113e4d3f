#pragma once
// The fifteen commands of the page and their dispatcher.

#include "runtime/command.hpp"

namespace vyk::proxy {

// Starts the named command as a task on the run time and returns true, or returns false
// (nothing started) when the name is none of the fifteen.
bool dispatch_command(const runtime::ManagedState& state, runtime::CommandCall call);

}  // namespace vyk::proxy
