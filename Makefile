# Front end of the CMake build.
#   make example   install missing build dependencies, build the program (not
#                  the tests), run the example
#   make test      build and run every test
#   make asan      the tests under AddressSanitizer and UBSan
#   make tsan      the tests under ThreadSanitizer
#   make bench     build and run the benchmarks
#   make fuzz      build the fuzz targets of the readers (clang, libFuzzer) and
#                  replay their regressions; fuzz/run.sh runs them

JOBS ?= $(shell nproc)
BUILD_PACKAGES = g++ cmake make zlib1g-dev libgtest-dev libgmock-dev python3-pyftpdlib libopenblas-dev
BENCH_PACKAGES = libbenchmark-dev libopenblas-dev plink1.9 plink2 bc time

.PHONY: all deps build test example asan tsan bench fuzz clean

all: build

deps:
	@./.ci/install-deps $(BUILD_PACKAGES)

build/CMakeCache.txt:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release

build: deps build/CMakeCache.txt
	cmake --build build -j$(JOBS)

test: build
	cd build && ctest --output-on-failure -j$(JOBS)

# The example needs the program alone: the tests are left to make test
example: deps build/CMakeCache.txt
	cmake --build build -j$(JOBS) --target vestral
	cd example && ./run.sh ../build/vestral

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESTRAL_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j$(JOBS)

tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESTRAL_TSAN=ON
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j$(JOBS)

bench:
	@./.ci/install-deps $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESTRAL_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@bench/load/run.sh build-bench/vestral || true

fuzz:
	@./.ci/install-deps $(BUILD_PACKAGES) clang-14 libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
		-DVESTRAL_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzz_all
	@# Regressions include crafted inputs of a few hundred kilobytes (deep
	@# expressions, long patterns), far beyond a fuzzing session's 2 KiB: they
	@# get ten seconds each under the instrumented build.
	@for d in fuzz/regressions/*/; do [ -d "$$d" ] || continue; \
		ASAN_OPTIONS=detect_leaks=0 build-fuzz/fuzz/$$(basename $$d) -timeout=10 $$d* || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
