# The two commands of the README: `make run` and `make test`.
# Both set up the machine when needed (scripts/setup is quick when nothing is missing).
#
# `make test` builds three times: the debug preset (with the automation switch the window tests
# need) runs the C++ tests and then the browser and window tests; the asan preset runs the
# C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer; then the Debian package
# of the release build is validated, installed, started and removed.

JOBS ?= $(shell nproc)

.PHONY: run test setup build build-debug build-asan package test-cpp test-asan test-browser test-package clean format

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

test-package: package build-debug
	@./scripts/test-package build/release/vyk-app_0.1.0_amd64.deb build/debug

test: test-cpp test-browser test-asan test-package

format:
	@find desktop -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
