# Thin wrapper over CMake: `make run` builds everything and runs the main job, the morva tool on its
# built-in test signal, which writes build/test-signal.mat and build/test-signal.png; `make test`
# runs every test in a release tree and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for FUZZ_TEST_SECONDS each; `make fuzz` runs every fuzz target for
# FUZZ_SECONDS each, keeping its corpus and findings in build-fuzz/fuzz/; `make package` writes the
# Octave package into build/ with cmake alone.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 30

.PHONY: run test bench fuzz package build build-asan build-fuzz clean

run: build
	build/bin/morva --test-signal -o build/test-signal.mat --picture build/test-signal.png

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build build-asan -j $(JOBS)

# libFuzzer comes with clang; the fuzz tree builds only the fuzz targets and what they link.
build-fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON
	cmake --build build-fuzz --target fuzzers -j $(JOBS)

# All targets side by side; each prints one line of figures, and a finding fails the run.
define run_fuzzers
	cd build-fuzz && FUZZ_SECONDS=$(1) ctest -L fuzz --output-on-failure -j $(JOBS) \
	  --timeout $$(( $(1) + 300 )); status=$$?; cat fuzz/*/summary; exit $$status
endef

test: build build-asan build-fuzz
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	$(call run_fuzzers,$(FUZZ_TEST_SECONDS))

fuzz: build-fuzz
	$(call run_fuzzers,$(FUZZ_SECONDS))

bench: build
	cmake --build build --target bench -j $(JOBS)
	for b in build/*/*_bench; do echo "== $$b"; $$b; done
	tool/bench/morva_bench.sh build
	octave/bench/huge_pages_bench.sh build

# Needs only cmake, tar and gzip: no configured build tree.
package:
	cmake -DSOURCE_DIR=$(CURDIR) -DOUT_DIR=$(CURDIR)/build -P package/make_package.cmake
	@ls build/*.tar.gz

clean:
	rm -rf build build-asan build-fuzz
