# The two commands of the README: `make run` and `make test`.
# Both set up the machine when needed (scripts/setup is quick when nothing is missing).

JOBS ?= $(shell nproc)

.PHONY: run test setup build build-tests build-asan test-cpp test-asan test-web test-e2e clean format

setup:
	@./scripts/setup

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	./build/release/desktop/vyk-app

build-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test-cpp: build
	ctest --preset release -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test: test-cpp test-asan
	@./scripts/test-browser

format:
	@find desktop -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
