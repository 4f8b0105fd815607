# make        Release build of build/quarn
# make test   install deps, build with ASan+UBSan, run every test
# make demo   install deps, build, run quarn on the example projects (generate with a local scripted model)
# make bench  Release build of the benchmarks and run them
# make install [PREFIX=/usr/local]  Release build, then bin/quarn under PREFIX
# make fuzz   clang build of the libFuzzer targets (ASan+UBSan); runs each for
#             FUZZ_SECONDS (default 180) after replaying its committed corpus

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 180
CMAKE_GEN := -G Ninja

.PHONY: all deps build install test demo bench fuzz fuzz-build clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build --target quarn -j $(JOBS)

install: build
	cmake --install build --prefix "$(PREFIX)"

test: deps
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQUARN_SANITIZE=ON -DQUARN_TESTS=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-build
	scripts/run-fuzz --smoke build-fuzz

# The fuzz targets live in a build directory of their own (clang, coverage
# instrumentation); only the libraries they need are built there.
fuzz-build:
	cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUARN_FUZZ=ON
	cmake --build build-fuzz --target fuzz_targets -j $(JOBS)

fuzz: deps fuzz-build
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

demo: build
	cmake --build build --target quarn-fake-model-server -j $(JOBS)
	@examples/run-demo build/quarn build/tests/support/quarn-fake-model-server

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUARN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

clean:
	rm -rf build build-test build-bench build-fuzz
