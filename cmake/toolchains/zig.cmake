# What every zig cross build shares: zig's clang for the target
# LIST_PRIMES_ZIG_TARGET, with the C library headers and libc++ that zig
# ships for it, and LLVM's own archiver, which knows every target's objects.
# The including file sets CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR first.
find_program(LIST_PRIMES_ZIG zig REQUIRED)
set(CMAKE_C_COMPILER ${LIST_PRIMES_ZIG} cc -target ${LIST_PRIMES_ZIG_TARGET})
set(CMAKE_CXX_COMPILER ${LIST_PRIMES_ZIG} c++ -target ${LIST_PRIMES_ZIG_TARGET})

# CMake's look at the compiler's ABI passes the linker -v, which zig's
# refuses, so the one answer of it the build needs is given here: every
# zig target built is 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)

# Unversioned where the host has them; Debian 12 has some only with the
# suffix of an LLVM release, of which the newest installed serves.
function(list_primes_llvm_tool variable tool)
  file(GLOB versioned /usr/bin/${tool}-[0-9]*)
  list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
  find_program(${variable} NAMES ${tool} ${versioned} REQUIRED)
endfunction()
list_primes_llvm_tool(CMAKE_AR llvm-ar)
list_primes_llvm_tool(CMAKE_RANLIB llvm-ranlib)

# zig compiles the C library and libc++ for each target and optimisation
# that a link asks for, the first time: the compiler checks link as the
# Release build does, so that one set serves both.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)

# zig brings its own headers and libraries: nothing of the host's is found.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
