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

demo: build
	$(BUILD)/examples/kts_example demo.kts
	@echo "wrote demo.kts ($$(wc -c < demo.kts) bytes)"

clean:
	rm -rf $(BUILD)
