# Cross-builds list-primes for 64-bit big-endian IBM Z Linux (s390x) with Debian's
# g++-s390x-linux-gnu; tests run under qemu-s390x.
set(LIST_PRIMES_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LIST_PRIMES_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
