# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Programs built here (the engine, the unit tests) run on this machine under
# qemu-aarch64 (Debian's qemu-user): gtest_discover_tests and ctest go through
# it. Fathom is not found for ARM: the build has no tablebases.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BRIK_CROSS_PREFIX aarch64-linux-gnu)

find_program(CMAKE_CXX_COMPILER NAMES ${BRIK_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BRIK_QEMU_AARCH64 qemu-aarch64)
if(BRIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIK_QEMU_AARCH64} -L /usr/${BRIK_CROSS_PREFIX})
endif()
