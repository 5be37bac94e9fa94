# The two commands of the README:
#   make run   installs what is missing, builds the release program folder and starts it
#   make test  installs what is missing, then builds and checks, side by side:
#                linux     debug build (with the whole-archive link of every library), its tests,
#                          then the page tests against that program
#                windows   the mingw-w64 build and its test programs under Wine, in parts
#                release   what `make run` builds, started and stopped for real, benchmarks once
#                asan      the Linux tests under AddressSanitizer + UndefinedBehaviorSanitizer
#                tsan      the server, router and history tests under ThreadSanitizer
#                fuzz      each libFuzzer harness for about 20 s over its seed corpus (clang)
#              and ends with how long each stage took. The builds run one after another, each
#              on every core, and each build's tests run while the next build compiles.

SHELL := /bin/bash
export WINEDEBUG := -all
JOBS ?= $(shell nproc)
# Configures (quietly) and builds one preset.
build = bash -c 'cmake --preset $(1) >/dev/null && cmake --build --preset $(1) -j $(JOBS)'
STAGE = ./tools/stage.sh
TIMES = build/stage-times.txt

.PHONY: run test deps pages checks linux windows release asan tsan fuzz \
        test-linux test-pages test-windows test-release test-asan test-tsan test-fuzz

run: deps pages release
	./build/linux-release/program/tervalune --no-elevate

# The stages run side by side; each one's output is printed whole when it ends.
test: deps
	@mkdir -p build && rm -f $(TIMES) build/stage-failures.txt build/windows/wine-failed-once.txt
	@export STAGE_T0=$$(date +%s); start=$$STAGE_T0; rc=0; \
	  $(MAKE) --no-print-directory pages || exit $$?; \
	  $(MAKE) --no-print-directory -k -j -O checks BUILD_CHAIN=1 || rc=$$?; \
	  echo "== stages in the order they ended (each its own wall clock; they overlap):"; cat $(TIMES) 2>/dev/null | sed 's/^/   /'; \
	  if [ -s build/stage-failures.txt ]; then echo "== what failed:"; cat build/stage-failures.txt; fi; \
	  if [ -s build/windows/wine-failed-once.txt ]; then echo "== failed once under Wine, passed when run again alone:"; sed 's/^/   /' build/windows/wine-failed-once.txt; fi; \
	  echo "== make test: $$(( $$(date +%s) - start )) s"; \
	  exit $$rc

checks: test-linux test-pages test-windows test-release test-asan test-tsan test-fuzz

# Within `make test` the builds take turns (a build already uses every core); the first ones are
# those whose tests take longest (the page tests follow the linux build).
ifdef BUILD_CHAIN
asan: | linux
windows: | asan
release: | windows
tsan: | release
fuzz: | tsan
endif

deps:
	@./tools/install-deps.sh

# The pages are bundled when their sources say how; nothing bundled is committed.
pages:
	@if [ -f ui/package.json ]; then $(STAGE) pages ./tools/build-pages.sh; fi

linux:
	@$(STAGE) build-linux $(call build,linux)

windows:
	@$(STAGE) build-windows $(call build,windows)

release:
	@$(STAGE) build-release $(call build,linux-release)

asan:
	@$(STAGE) build-asan $(call build,linux-asan)

tsan:
	@$(STAGE) build-tsan $(call build,linux-tsan)

# The libFuzzer harnesses (clang with AddressSanitizer and UndefinedBehaviorSanitizer).
fuzz:
	@$(STAGE) build-fuzz $(call build,fuzz)

test-linux: linux
	@$(STAGE) test-linux ctest --preset linux -j $(JOBS)

test-windows: windows
	@$(STAGE) test-windows ctest --preset windows -j $(JOBS)

test-release: release
	@$(STAGE) smoke-release ./tools/smoke-release.sh build/linux-release

test-asan: asan
	@$(STAGE) test-asan ctest --preset linux-asan -j $(JOBS)

test-tsan: tsan
	@$(STAGE) test-tsan ctest --preset linux-tsan -j $(JOBS)

test-pages: linux
	@if [ -f ui/package.json ]; then $(STAGE) test-pages ./tools/test-pages.sh; fi

# Each harness about 20 s over its seed corpus; tools/fuzz.sh runs them for longer.
test-fuzz: fuzz
	@$(STAGE) test-fuzz ./tools/fuzz.sh 20
