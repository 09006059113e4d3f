#pragma once
// The three rules every coroutine of the program follows. g++ 12, the compiler it is built
// with, mistranslates three shapes of coroutine code; each compiles without a warning and fails
// only when it runs (an object released twice, a wrong value), so the code never takes them.
// A site shaped by a rule says so in one line: "coroutine rule N (runtime/coroutine_rules.hpp)".
//
// 1. Nothing that owns a resource is a temporary of a full-expression that contains co_await:
//    g++ 12 may destroy those temporaries twice. A lambda with captures, a std::function made
//    from one, a shared_ptr or a string that the expression would build in place is named in a
//    local first, and the expression moves it from there or points at it; what is destroyed
//    twice is then empty, and destroying an empty object does nothing. The awaited task itself
//    and the arguments a coroutine takes by value may stay in the expression: awaiting moves
//    the task's frame out of it, and a coroutine moves its by-value arguments into its frame.
//
// 2. A coroutine has no default argument of a type with a destructor (a string, a settings
//    struct, a shared_ptr): g++ 12 destroys such a default twice. The shorter form is a plain
//    function, not a coroutine, that fills in the defaults and returns the coroutine's task.
//    Defaults that are numbers or optional numbers are harmless and may stay.
//
// 3. No co_await inside && or ||: g++ 12 miscompiles the short-circuit around it. The value is
//    awaited in a statement of its own into a named local, and the locals are combined after.
//    Asio's awaitable operators, `co_await (a || b)`, are not this shape: there || joins two
//    tasks into one, which is then awaited.
