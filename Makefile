# Two commands first: `make demo` and `make test`. Each first installs the
# Debian packages it needs (scripts/install-deps.sh; sets of
# scripts/apt-packages.txt), then builds and runs. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# INSTALL_DEPS=no leaves the packages alone.
INSTALL_DEPS ?= yes
# The sample file `make demo` writes.
DEMO_FILE ?= demo.kts

# The package sets each command installs. `make test` installs those its
# tests use: the library, tool and test programs (demo, test), the Python
# module (python), the rendered plot test (plot) and the benchmark's build
# (bench). A part whose tests join `make test` adds its set's name here.
# Octave (set octave) is left out for its size: its test skips without it.
DEMO_SETS := demo
TEST_SETS := demo test python pandas dask plot bench hdf5 fortran view mat xlsx dotnet

.PHONY: all deps-demo deps-test configure build test demo python bench docs clean

all: build

deps-demo deps-test: deps-%:
ifeq ($(INSTALL_DEPS),yes)
	bash scripts/install-deps.sh $(if $(filter demo,$*),$(DEMO_SETS),$(TEST_SETS))
endif

configure:
	cmake -S . -B $(BUILD) -DKTS_IO_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps-demo
	$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target kts
	$(BUILD)/tools/kts demo $(DEMO_FILE)
	$(BUILD)/tools/kts dump $(DEMO_FILE)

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
# Then the readers and converters against their peers (bench/peers.py;
# PEERS_ARGS, e.g. PEERS_ARGS="--rows 200000").
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
PEERS_ARGS ?=
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKTS_IO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target kts_bench
	$(BENCH_BUILD)/bench/kts_bench $(BENCH_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target kts kts_io_python
	$(BENCH_BUILD)/kts-python bench/peers.py --kts $(BENCH_BUILD)/tools/kts --module-path $(BENCH_BUILD)/bindings/python $(PEERS_ARGS)

# Every build folder the targets above make.
clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
