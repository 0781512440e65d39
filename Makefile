# Thin wrapper over CMake: `make run` builds everything and runs the pipeline example, which writes
# build/pipeline.png; `make test` runs every test in a release tree and again under AddressSanitizer
# and UndefinedBehaviorSanitizer; `make package` writes the Octave package into build/.
JOBS ?= $(shell nproc)

.PHONY: run test bench package build build-asan clean

run: build
	build/examples/pipeline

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

package: build
	cmake --build build --target octave_package
	@ls build/*.tar.gz

clean:
	rm -rf build build-asan
