# Cross-builds list-primes for 64-bit little-endian POWER Linux (ppc64el) with Debian's
# g++-powerpc64le-linux-gnu; tests run under qemu-ppc64le.
set(LIST_PRIMES_TRIPLE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(LIST_PRIMES_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
