# What both static Linux builds share: zig's clang with the musl C library
# and libc++ that zig ships, linked statically, so the program needs no C
# library on the machine it runs on, whichever distribution that is.
# LIST_PRIMES_STATIC tells the build so.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(LIST_PRIMES_STATIC ON)
# zig compiles its C library and libc++ for each kind of link it meets,
# the first time: every link here is position-independent, as the build's
# static-pie programs are (with zig, -fPIE on a link makes one), and
# optimised as the Release build's are, from the compiler's identification
# on, so that one set of them serves every check and program.
if(NOT CMAKE_CXX_FLAGS_INIT MATCHES "-fPIE")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -fPIE -O3")
  string(APPEND CMAKE_C_FLAGS_INIT " -fPIE -O3")
endif()
