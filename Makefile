# Two commands first: `make test` and `make demo`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all configure build test demo python bench docs clean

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

# A Python interpreter that imports the built kts_io (the launcher
# $(BUILD)/kts-python); ARGS passes arguments, e.g. ARGS=script.py.
ARGS ?=
python: configure
	cmake --build $(BUILD) -j $(JOBS) --target kts_io_python
	$(BUILD)/kts-python $(ARGS)

# The API reference of the public headers: $(BUILD)/docs/html/index.html.
docs: configure
	cmake --build $(BUILD) --target docs

# The write benchmark at full size, in a Release build of its own
# (BENCHMARKS.md); BENCH_ARGS passes options, e.g. BENCH_ARGS="--reps 9".
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKTS_IO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target kts_bench
	$(BENCH_BUILD)/bench/kts_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
