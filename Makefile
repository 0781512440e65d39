# Thin wrapper over CMake: `make run` builds everything and runs the main job, the morva tool on its
# built-in test signal, which writes build/test-signal.mat and build/test-signal.png; `make test`
# runs every test in a release tree and again under AddressSanitizer and UndefinedBehaviorSanitizer;
# `make package` writes the Octave package into build/.
JOBS ?= $(shell nproc)

.PHONY: run test bench package build build-asan clean

run: build
	build/bin/morva --test-signal -o build/test-signal.mat --picture build/test-signal.png

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test: build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build build --target bench -j $(JOBS)
	for b in build/*/*_bench; do echo "== $$b"; $$b; done
	tool/bench/morva_bench.sh build
	octave/bench/huge_pages_bench.sh build

package: build
	cmake --build build --target octave_package
	@ls build/*.tar.gz

clean:
	rm -rf build build-asan
