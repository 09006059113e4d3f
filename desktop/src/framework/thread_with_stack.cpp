/*
 * Runs a callable on a thread with a chosen stack size and blocks until it ends, turning pthread
 * error numbers into failure texts.
 */
#include "framework/thread_with_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace vyk::framework {

namespace {

void* thread_entry(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return fail(std::strerror(error));
    }
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        // The thread gets the address of the local `body`, which stays valid because the join
        // below holds this function until the thread is done. A rejected stack size skips the
        // creation, but the attributes are still destroyed.
        error = pthread_create(&thread, &attributes, thread_entry, &body);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return fail(std::strerror(error));
    }
    if (int joined = pthread_join(thread, nullptr); joined != 0) {
        return fail(std::strerror(joined));
    }
    return {};
}

}  // namespace vyk::framework
