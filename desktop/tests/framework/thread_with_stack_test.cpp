#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "framework/thread_with_stack.hpp"

namespace vyk::framework {
namespace {

TEST(ThreadWithStack, RunsTheBodyOnAnotherThreadWithTheAskedStack) {
    std::size_t stack = 0;
    std::thread::id where;
    auto ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        where = std::this_thread::get_id();
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ThreadWithStack, ImpossibleStackIsAnError) {
    bool ran = false;
    auto result = run_on_thread_with_stack(1, [&] { ran = true; });
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vyk::framework
