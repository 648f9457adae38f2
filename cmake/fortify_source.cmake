# Sets LIST_PRIMES_FORTIFY_LEVEL to the _FORTIFY_SOURCE level the shipped
# build adds, or to nothing when the compiler or the flags already define
# the macro (Ubuntu's GCC does whenever it optimises; Fedora's and Arch's
# packaging pass it in CXXFLAGS): a level set there is never redefined, so
# never lowered. Otherwise the level is the highest the toolchain supports:
# 3 where the C library takes it (glibc 2.34 with GCC 12 or clang), else 2.
include(CheckCXXSourceCompiles)

set(_fortify_saved_flags "${CMAKE_REQUIRED_FLAGS}")
set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS} -O2")
check_cxx_source_compiles([=[
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }
]=] LIST_PRIMES_FORTIFY_UNDEFINED)

set(LIST_PRIMES_FORTIFY_LEVEL "")
if(LIST_PRIMES_FORTIFY_UNDEFINED)
  # glibc falls back to level 2 where it cannot do 3, with a warning or
  # without one; the level in force is what its headers say.
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS} -D_FORTIFY_SOURCE=3 -Werror")
  check_cxx_source_compiles([=[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error level 3 is not in force
#endif
int main() { return 0; }
]=] LIST_PRIMES_FORTIFY_3)
  if(LIST_PRIMES_FORTIFY_3)
    set(LIST_PRIMES_FORTIFY_LEVEL 3)
  else()
    set(LIST_PRIMES_FORTIFY_LEVEL 2)
  endif()
  message(STATUS "_FORTIFY_SOURCE: ${LIST_PRIMES_FORTIFY_LEVEL}, the highest this toolchain supports")
else()
  message(STATUS "_FORTIFY_SOURCE: as the compiler or CXXFLAGS define it")
endif()
set(CMAKE_REQUIRED_FLAGS "${_fortify_saved_flags}")
