# The two commands of the README: `make run` and `make test`.
# Both set up the machine when needed (scripts/setup is quick when nothing is missing).
#
# `make test` must fit a 2-core CI machine, so each build builds only what its tests use:
# - asan (AddressSanitizer and UndefinedBehaviorSanitizer, clang): every C++ test program (and
#   not the program or the test host, which only the debug build's tests start), run by ctest;
#   clang compiles the instrumented code in about half the time g++ takes; its plugins_tests
#   also runs the package test's update check against the installed program;
# - debug (with the automation switch, clang, line tables only): only vyk-app and the test host
#   for the browser and window tests, which wait for it; its C++ tests already ran under asan;
#   clang with line tables builds them in about half the time g++ with full debug information
#   takes, and a crash's stack still names every frame with its file and line;
# - tsan (ThreadSanitizer, g++): the test programs of the concurrent code (run time, HTTP server
#   and client, proxy, sign-in listener), run by ctest;
# - fuzz (clang, libFuzzer): only the fuzz targets, each run FUZZ_TEST_SECONDS on its corpus,
#   JOBS of them at a time;
# - release: the Debian package, validated, installed, started and removed.
# `make fuzz` runs every fuzz target for FUZZ_SECONDS (default 60) each.

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20
TSAN_TESTS = runtime_tests http_tests proxy_tests signin_tests
BROWSER_TARGETS = vyk-app vyk-test-host

.PHONY: run test setup build build-debug build-asan build-tsan build-fuzz package fuzz \
        test-cpp test-asan test-tsan test-fuzz test-browser test-package clean format

setup:
	@./scripts/setup

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	./build/release/desktop/vyk-app

# The Debian package of the Release build: build/release/vyk-app_0.1.0_amd64.deb.
package: build
	@cd build/release && cpack -G DEB >/dev/null && echo "build/release/$$(ls vyk-app_*_amd64.deb)"

build-debug: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS) --target $(BROWSER_TARGETS)

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target vyk_test_programs

build-tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)

build-fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# The C++ tests run once, under AddressSanitizer and UndefinedBehaviorSanitizer.
test-cpp: test-asan

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# Only the programs built above have tests registered in build/tsan.
# Only the concurrent code's programs are built here; the others' placeholders are left out.
test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS) -E '_NOT_BUILT$$'

test-fuzz: build-fuzz
	@FUZZ_JOBS=$(JOBS) ./desktop/fuzz/run-fuzz build/fuzz $(FUZZ_TEST_SECONDS)

fuzz: build-fuzz
	@./desktop/fuzz/run-fuzz build/fuzz $(FUZZ_SECONDS)

test-browser: build-debug
	@VYK_BUILD_DIR=$(CURDIR)/build/debug ./scripts/test-browser

test-package: package build-asan
	@./scripts/test-package build/release/vyk-app_0.1.0_amd64.deb build/asan

# Every suite, each stage timed (scripts/test-all): the builds and tests other than the browser
# and real-window tests run beside those, at low priority, on what they leave idle.
test:
	@JOBS=$(JOBS) FUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS) BROWSER_TARGETS="$(BROWSER_TARGETS)" \
	  TSAN_TESTS="$(TSAN_TESTS)" ./scripts/test-all

format:
	@find desktop -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
