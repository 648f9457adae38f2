# Cross-builds list-primes for 64-bit RISC-V Linux (riscv64) with Debian's
# g++-riscv64-linux-gnu; tests run under qemu-riscv64.
set(LIST_PRIMES_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(LIST_PRIMES_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
