# The two commands of the README:
#   make demo   builds the plug-ins, installs them for this user and renders the demo into out/
#   make test   builds everything and runs the test suite
# Both run scripts/setup first, so a fresh Debian 12 machine needs nothing else.

BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: setup configure build test demo install clean

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

install: build
	cmake --install $(BUILD)

demo: install
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
