#include "proxy/commands.hpp"

namespace vyk::proxy {

// Placeholder until the commands are built.
bool dispatch_command(const runtime::ManagedState&, runtime::CommandCall) { return false; }

}  // namespace vyk::proxy
