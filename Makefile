# make        install what building needs, Release build of build/quarn
# make test   also install the test tool chains, build with ASan+UBSan, run every test
# make demo   also install pytest, build, run quarn on the example projects
#             (generate with a local scripted model)
# make bench  Release build of the benchmarks and run them
# make install [PREFIX=/usr/local]  Release build, then bin/quarn under PREFIX
# make fuzz   clang build of the libFuzzer targets (ASan+UBSan); runs each for
#             FUZZ_SECONDS (default 180) after replaying its committed corpus
# make format clang-format over src/, tests/, bench/ and fuzz/ in place
# make format-check  fails, naming the places, where make format would change a line
# make lint   clang-tidy over src/, with the compile commands of build/

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 180
CMAKE_GEN := -G Ninja

.PHONY: all deps deps-test deps-demo deps-bench deps-lint deps-format build install test demo bench fuzz fuzz-build format format-check lint clean

all: build

deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps --test

deps-demo:
	@scripts/install-deps --demo

deps-bench:
	@scripts/install-deps --bench

deps-lint:
	@scripts/install-deps --lint

deps-format:
	@scripts/install-deps --format

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build --target quarn -j $(JOBS)

install: build
	cmake --install build --prefix "$(PREFIX)"

# The benchmarks are built here too (not run), so that they keep compiling.
test: deps-test
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQUARN_SANITIZE=ON -DQUARN_TESTS=ON -DQUARN_BENCH=ON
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

fuzz: deps-test fuzz-build
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

demo: deps-demo
	@$(MAKE) --no-print-directory build
	cmake --build build --target quarn-fake-model-server -j $(JOBS)
	@examples/run-demo build/quarn build/tests/support/quarn-fake-model-server

bench: deps-bench
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUARN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@scripts/run-bench build-bench

# The project's own C++ sources; test fixtures and npm packages are left alone.
CXX_SOURCES = find src tests bench fuzz \( -path '*/data' -o -path '*/node_modules' \) -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' \) -print

format: deps-format
	$(CXX_SOURCES) | xargs clang-format-14 -i

format-check: deps-format
	$(CXX_SOURCES) | xargs clang-format-14 --dry-run --Werror

# Uses the compile commands of the Release configuration in build/.
lint: deps-lint
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	run-clang-tidy-14 -p build -quiet -j $(JOBS) -extra-arg=-Wno-unknown-warning-option '^$(CURDIR)/src/'

clean:
	rm -rf build build-test build-bench build-fuzz
