# Cross-builds list-primes for 32-bit x86 Linux (i386) with Debian's
# g++-i686-linux-gnu; tests run under qemu-i386.
set(LIST_PRIMES_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LIST_PRIMES_QEMU qemu-i386)
# qemu-i386 7.2 (Debian 12) spins for ever in the child of a fork made by a
# dynamically linked i386 process, before it can exec; statically linked,
# the session tests fork and start the program as on the other targets.
set(LIST_PRIMES_STATIC_SESSION_TESTS ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
