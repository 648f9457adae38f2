# What both static Linux builds share: zig's clang with the musl C library
# and libc++ that zig ships, linked statically, so the program needs no C
# library on the machine it runs on, whichever distribution that is.
# LIST_PRIMES_STATIC tells the build so.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(LIST_PRIMES_STATIC ON)
# The host's binutils know only the host's architecture; LLVM's strip knows
# every one.
list_primes_llvm_tool(CMAKE_STRIP llvm-strip)
