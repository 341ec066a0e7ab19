# The entry point engine-testing frameworks use:
#   make [EXE=brik] [CXX=g++] [ARCH=x86-64-v2] [JOBS=n]
# configures a Release build of the engine alone (no tests, no benchmarks) in
# build-make/<compiler>/ with CMake, builds it and copies it to $(EXE). ARCH
# is one of native, x86-64-v3, x86-64-v2, x86-64, armv8, armv8.2 (see the
# README); its default suits the machine the compiler builds for: x86-64-v2,
# or armv8 for 64-bit ARM (CXX=aarch64-linux-gnu-g++, clang on Apple Silicon).
EXE ?= brik
TARGET_MACHINE := $(shell $(CXX) -dumpmachine 2>/dev/null)
ARCH ?= $(if $(filter aarch64% arm64%,$(TARGET_MACHINE)),armv8,x86-64-v2)
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
# A tree per compiler: CMake cannot switch the compiler of a configured tree.
BUILD_ROOT := build-make
BUILD_DIR := $(BUILD_ROOT)/$(subst /,_,$(CXX))
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

.PHONY: all clean

all:
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CXX) \
	  -DBRIK_ARCH=$(ARCH) -DBRIK_TESTS=OFF -DBRIK_BENCHMARKS=OFF
	cmake --build $(BUILD_DIR) --target brik --parallel $(JOBS)
	cp $(BUILD_DIR)/brik $(EXE)

clean:
	rm -rf $(BUILD_ROOT) $(EXE)
