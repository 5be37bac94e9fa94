# The two commands of the README:
#   make run   installs what is missing, builds the Linux program folder and starts it
#   make test  installs what is missing, builds Linux and Windows and runs every test (and each fuzz
#              harness for a short while)

SHELL := /bin/bash
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export WINEDEBUG := -all
JOBS ?= $(shell nproc)

.PHONY: run test deps pages linux windows fuzz test-linux test-windows test-pages test-fuzz

run: deps pages
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release -j $(JOBS)
	./build/linux-release/program/tervalune --no-elevate

test: deps pages test-linux test-windows test-pages test-fuzz

deps:
	@./tools/install-deps.sh

# The pages are bundled when their sources say how; nothing bundled is committed.
pages:
	@if [ -f ui/package.json ]; then ./tools/build-pages.sh; fi

linux:
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)

windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# The libFuzzer harnesses (clang with AddressSanitizer and UndefinedBehaviorSanitizer).
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

test-linux: linux
	ctest --preset linux -j $(JOBS)

test-windows: windows
	ctest --preset windows

test-pages: linux
	@if [ -f ui/package.json ]; then ./tools/test-pages.sh; fi

# Each harness about 20 s over its seed corpus; tools/fuzz.sh runs them for longer.
test-fuzz: fuzz
	./tools/fuzz.sh 20
