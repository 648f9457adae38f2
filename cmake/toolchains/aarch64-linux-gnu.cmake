# Cross-builds list-primes for 64-bit Arm Linux (arm64) with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64.
set(LIST_PRIMES_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LIST_PRIMES_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
