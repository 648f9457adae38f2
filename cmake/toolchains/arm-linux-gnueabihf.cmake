# Cross-builds list-primes for 32-bit Arm Linux, hard float (armhf) with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-arm.
set(LIST_PRIMES_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LIST_PRIMES_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
