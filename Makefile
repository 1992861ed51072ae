# Front door of the project. Every target installs what is missing first.
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   := cmake
CTEST   := ctest --output-on-failure

HOST    := $(BUILD)/host
ASAN    := $(BUILD)/asan
FUZZ    := $(BUILD)/fuzz
WIN64   := $(BUILD)/win64
WIN32   := $(BUILD)/win32
BENCH   := $(BUILD)/bench

.PHONY: all deps deps-host deps-fuzz deps-windows host asan fuzz win64 win32 build test test-host \
        test-asan test-fuzz test-win64 test-win32 demo bench clean

all: build

# Each target installs only the packages of the builds it makes; `deps` installs them all.
deps:
	@./cmake/install-deps.sh all
deps-host:
	@./cmake/install-deps.sh host
deps-fuzz:
	@./cmake/install-deps.sh fuzz
deps-windows:
	@./cmake/install-deps.sh windows

# The test trees carry line tables only (-g1): enough for stack traces and the sanitizers'
# reports, and about a sixth less compile time than full debug information.
$(HOST)/CMakeCache.txt:
	$(CMAKE) -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
$(ASAN)/CMakeCache.txt:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DORBCAM_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
$(FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBCAM_FUZZ=ON
$(WIN64)/CMakeCache.txt:
	$(CMAKE) -S . -B $(WIN64) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
$(WIN32)/CMakeCache.txt:
	$(CMAKE) -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
$(BENCH)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release

host:  deps-host $(HOST)/CMakeCache.txt     ; $(CMAKE) --build $(HOST) -j$(JOBS)
asan:  deps-host $(ASAN)/CMakeCache.txt     ; $(CMAKE) --build $(ASAN) -j$(JOBS)
fuzz:  deps-fuzz $(FUZZ)/CMakeCache.txt     ; $(CMAKE) --build $(FUZZ) -j$(JOBS)
win64: deps-windows $(WIN64)/CMakeCache.txt ; $(CMAKE) --build $(WIN64) -j$(JOBS)
win32: deps-windows $(WIN32)/CMakeCache.txt ; $(CMAKE) --build $(WIN32) -j$(JOBS)

build: host asan fuzz win64 win32

# Host tests, the sanitizer build, bounded fuzz runs, and the Windows builds
# (PE checks and the Wine tests of the x86_64 user-mode programs).
test: deps build
	$(MAKE) --no-print-directory test-host
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory test-win64
	$(MAKE) --no-print-directory test-win32

# One tree's tests, in a tree already built.
test-host test-asan test-fuzz test-win32:
	cd $(BUILD)/$(@:test-%=%) && $(CTEST) -j$(JOBS)
# The Wine cases spend most of their time waiting (Wine's and Xvfb's start-up, the wine
# server), not computing: two at a time per job keep the cores busier, and each case stays far
# inside its time-out. At most eight at once: more Wine starts than that have not been run.
WINE_JOBS ?= $(shell j=$$(( $(JOBS) * 2 )); [ $$j -gt 8 ] && j=8; echo $$j)
test-win64:
	cd $(WIN64) && $(CTEST) -j$(WINE_JOBS)

# The capture tool and what it links, not the test suites, and the photographs the README's
# examples show (python3-skimage's pictures, unpacked into $(HOST)/skimage/data).
DEMO_TARGETS := orbcam-capture skimage_data
demo: deps-host $(HOST)/CMakeCache.txt
	$(CMAKE) --build $(HOST) -j$(JOBS) --target $(DEMO_TARGETS)
	$(HOST)/apps/capture/orbcam-capture --frames 10 --out $(BUILD)/demo

bench: deps-host $(BENCH)/CMakeCache.txt
	$(CMAKE) --build $(BENCH) -j$(JOBS) --target benchmarks
	cd $(BENCH) && for b in bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD)
