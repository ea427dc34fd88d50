# Thin wrapper: every target installs what is missing, configures and builds first.
#   make run    build (release) and start Quillmar with the demo lan-server
#   make test   build (debug, ASan + UBSan) and run every test
JOBS ?= $(shell nproc)
RELEASE := build/release
DEBUG := build/debug

.PHONY: deps build build-debug run test bench clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

build-debug: deps
	cmake -S . -B $(DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON
	cmake --build $(DEBUG) -j $(JOBS)

run: build
	scripts/run.sh $(RELEASE)/stage

test: build-debug
	ctest --test-dir $(DEBUG) --output-on-failure -j $(JOBS)

bench: build
	@scripts/install-deps.sh --bench
	bench/startup_bench.sh $(RELEASE)

clean:
	rm -rf build
