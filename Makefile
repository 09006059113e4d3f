# The two commands of the README: `make run` and `make test`.
# Both set up the machine when needed (scripts/setup is quick when nothing is missing).
#
# `make test` builds twice: the debug preset (with the automation switch the window tests
# need) runs the C++ tests and then the browser and window tests; the asan preset runs the
# C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.

JOBS ?= $(shell nproc)

.PHONY: run test setup build build-debug build-asan test-cpp test-asan test-browser clean format

setup:
	@./scripts/setup

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	./build/release/desktop/vyk-app

build-debug: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test-cpp: build-debug
	ctest --preset debug -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-browser: build-debug
	@VYK_BUILD_DIR=$(CURDIR)/build/debug ./scripts/test-browser

test: test-cpp test-browser test-asan

format:
	@find desktop -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
