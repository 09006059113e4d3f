#pragma once
// Runs a function on a new operating-system thread with a stack of a given size and waits
// for it, so deep work does not depend on the main thread's stack.

#include <cstddef>
#include <functional>

#include "runtime/result.hpp"

namespace vyk::framework {

// Fails only when the thread cannot be created or joined.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace vyk::framework
