# Two commands first: `make test` and `make demo`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all configure build test demo clean

all: build

configure:
	cmake -S . -B $(BUILD) -DKTS_IO_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target kts
	$(BUILD)/tools/kts demo demo.kts
	$(BUILD)/tools/kts dump demo.kts

clean:
	rm -rf $(BUILD)
