# Builds list-primes for 64-bit Arm Linux as one static program on musl,
# with `zig c++ -target aarch64-linux-musl` (tests/fetch-zig brings zig);
# tests run under qemu-aarch64, which a static program needs no library
# root for.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LIST_PRIMES_ZIG_TARGET aarch64-linux-musl)
set(LIST_PRIMES_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-musl.cmake)
find_program(LIST_PRIMES_QEMU_PROGRAM ${LIST_PRIMES_QEMU})
if(LIST_PRIMES_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LIST_PRIMES_QEMU_PROGRAM})
endif()
