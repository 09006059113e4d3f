# The sanitizer builds, one switch each (the presets asan, tsan and fuzz turn them on).
#
# VYK_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer, any compiler (the asan preset
#   takes clang, which compiles the instrumented tests in about half the time g++ takes).
# VYK_TSAN: ThreadSanitizer with g++ (clang 14 cannot compile the coroutines at -O0 under it).
# VYK_FUZZ: clang with libFuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer on
#   every library; the targets under desktop/fuzz link libFuzzer's driver.

if((VYK_SANITIZE AND VYK_TSAN) OR (VYK_TSAN AND VYK_FUZZ))
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()

if(VYK_SANITIZE OR VYK_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Tests that take every descriptor away on purpose skip themselves: the sanitizer's type
  # checks probe memory through a pipe and report every object as invalid without one.
  add_compile_definitions(VYK_SANITIZER_NEEDS_DESCRIPTORS=1)
endif()

# The sanitizer builds exist to run the tests: line tables are all their reports need (every
# frame with its function, file and line), and full debug information would cost them about a
# fifth of their compile time. The fuzz build takes the same below.
if(VYK_SANITIZE OR VYK_TSAN)
  add_compile_options(-g1)
endif()

if(VYK_TSAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "VYK_TSAN needs g++ (clang 14 fails on the coroutines under it)")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/tsan_fences.hpp")
  add_link_options(-fsanitize=thread)
endif()

if(VYK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VYK_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage for the libraries; only the targets link the fuzzer's main. -O1 keeps the runs fast
  # while the sanitizers still see every access.
  add_compile_options(-fsanitize=fuzzer-no-link -O1 -gline-tables-only)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VYK_SANITIZE OR VYK_FUZZ))
  # clang 14 cannot place the function-type check's prologue data of a split coroutine
  # ("Cannot represent a difference across sections"); the other checks stay on.
  add_compile_options(-fno-sanitize=function)
endif()
