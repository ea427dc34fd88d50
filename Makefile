# Thin wrapper: every target installs what is missing, configures and builds first.
#   make run    build (release) and start Quillmar with the demo lan-server
#   make test   build (debug, ASan + UBSan) and run every test, the Windows build's too
#   make windows  cross-build the Windows launcher (mingw-w64) and stage its run-time folder
#   make windows-installer  the Windows setup program (NSIS), $(WINDOWS)/Quillmar_2.0.0_x64-setup.exe
#   make package  build (release) the Debian package build/package/quillmar_<version>_<arch>.deb
# `make run` installs only what the Linux launcher needs to build and run (install-deps.sh run)
# and builds the release tree without the tests and benchmarks; every other target installs
# everything.
JOBS ?= $(shell nproc)
RELEASE := build/release
DEBUG := build/debug
WINDOWS := build/windows
PACKAGE := build/package

FUZZ := build/fuzz
FUZZ_SECONDS ?= 20

.PHONY: deps build build-debug windows windows-installer package run test test-repeat fuzz bench clean

DEPS ?= all
RELEASE_CMAKE_ARGS ?= -DQUILLMAR_TESTS=ON -DQUILLMAR_BENCH=ON

deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(RELEASE_CMAKE_ARGS)
	cmake --build $(RELEASE) -j $(JOBS)

# The tests' tree: the benchmarks are measured in the release tree (`make bench`), so this one
# leaves them out.
build-debug: deps
	cmake -S . -B $(DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON -DQUILLMAR_BRIDGE_TEST_CHANNEL=ON -DQUILLMAR_BENCH=OFF $(DEBUG_CMAKE_ARGS)
	cmake --build $(DEBUG) -j $(JOBS)

# quillmar.exe, lan-server.exe and _up_\ in $(WINDOWS)/stage: the Windows run-time folder.
windows: deps
	cmake -S . -B $(WINDOWS) -G Ninja --toolchain cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS) -j $(JOBS)

windows-installer: windows
	cmake --build $(WINDOWS) -j $(JOBS) --target windows-installer

# The product alone, in the system layout of the package (/usr/lib/quillmar, /usr/bin/quillmar,
# the desktop entry, icons and metainfo), packed by CPack.
package: deps
	cmake -S . -B $(PACKAGE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_SYSTEM_LAYOUT=ON -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=OFF
	cmake --build $(PACKAGE) -j $(JOBS)
	cd $(PACKAGE) && cpack -G DEB

run: DEPS = run
run: RELEASE_CMAKE_ARGS = -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=OFF
run: build
	scripts/run.sh $(RELEASE)/stage

# Every test, in phases (scripts/test.sh): the packages, the Windows build with its setup program,
# the Debian package, the debug tree, then the Linux and the Windows suites side by side, each
# finished test shown as it finishes, then the fuzz run. A failing phase does not stop the phases
# that don't need it; the run ends with a table of the phases and the failed tests by name.
test:
	@JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/test.sh

# The end-to-end suites N times in a row (N=10 unless given), stopping at the first failing round
# with its output and screenshots kept in $(DEBUG)/e2e-artifacts; R, a regular expression, keeps
# only the tests it names (`make test-repeat N=5 R='SetupProgram|Runtime'`: the setup program's).
N ?= 10
R ?=
test-repeat: DEBUG_CMAKE_ARGS = -DQUILLMAR_WINDOWS_EXE=$(CURDIR)/$(WINDOWS)/stage/quillmar.exe
test-repeat: windows-installer build-debug
	scripts/test-repeat.sh $(DEBUG) $(N) '$(R)'

# A short libFuzzer run over the bridge's request decoding and dispatch (clang).
fuzz: deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(FUZZ) -j $(JOBS)
	mkdir -p $(FUZZ)/corpus && cp -n fuzz/corpus/* $(FUZZ)/corpus/
	$(FUZZ)/bridge_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=1 $(FUZZ)/corpus

bench: DEPS = --bench
bench: build
	bench/startup_bench.sh $(RELEASE)

clean:
	rm -rf build
