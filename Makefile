# The commands of the README:
#   make demo    builds the plug-ins and the render tool (no tests), installs them for this
#                user and renders the demo into out/
#   make test    builds everything and runs the test suite
#   make package builds the Debian package build/crestlow-pitched-delay_<version>_<arch>.deb
# All run scripts/setup first, so a fresh Debian 12 machine needs nothing else.

BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

# ccache, once scripts/setup has installed it, makes rebuilds fast, also in a fresh clone on
# a machine that has built before: paths are hashed relative to the checkout.
ifneq ($(shell command -v ccache 2>/dev/null),)
LAUNCHER = -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
endif

.PHONY: setup setup-test configure build test test-asan test-tsan package test-package demo install clean

setup:
	./scripts/setup

# What only the tests use (Ardour, gdb) comes on top, so `make demo` stays lean.
setup-test:
	./scripts/setup --test

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: setup-test build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) test-asan test-tsan test-package

# Checking variants, each in its own build directory with only the programs it runs (clang,
# -O1). build-asan: the unit suite (less the hour-long soak, which the main build runs),
# the render tool's tests, the Standalone opening its window, the concurrency test and a
# bounded fuzz run under AddressSanitizer + UBSan. build-tsan: the concurrency test under
# ThreadSanitizer.
CHECK_FLAGS = -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"

test-asan: setup
	cmake -S . -B build-asan $(CHECK_FLAGS) $(LAUNCHER) -DCRESTLOW_SANITIZER=address -DCRESTLOW_FUZZ=ON
	cmake --build build-asan -j$(JOBS) --target crestlow_tests crestlow_tool_tests CrestlowPitchedDelay_Standalone \
		crestlow_concurrency_tests crestlow_state_fuzzer
	cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS) \
		-L 'unit|tool|standalone|concurrency|fuzz' -E HourAtHighestFeedback

test-tsan: setup
	cmake -S . -B build-tsan $(CHECK_FLAGS) $(LAUNCHER) -DCRESTLOW_SANITIZER=thread
	cmake --build build-tsan -j$(JOBS) --target crestlow_concurrency_tests
	cd build-tsan && ctest --output-on-failure -L concurrency

# The package comes from the main build directory: only the plug-ins, the render tool and
# the package's generated files are built for it (all already there after `make build`).
package: configure
	cmake --build $(BUILD) -j$(JOBS) --target crestlow_package_contents
	cd $(BUILD) && cpack -G DEB

# Installs the package on this machine (as root), checks it and removes it again.
test-package: package
	./scripts/check-package $(BUILD)

# Only what is installed and what the demo renders with is built here; `make test` builds
# the rest (the tests and benchmarks) in the same build directory.
install: configure
	cmake --build $(BUILD) -j$(JOBS) --target crestlow_demo_contents
	cmake --install $(BUILD)

demo: install
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
