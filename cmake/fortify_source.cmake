# Sets LIST_PRIMES_FORTIFY_LEVEL to the _FORTIFY_SOURCE level the shipped
# build adds, or to nothing when the build's own flags or the compiler
# already settle the macro: flags that define it at any level (Fedora's and
# Arch's packaging, CXXFLAGS=-D_FORTIFY_SOURCE=2) or undefine it
# (-U_FORTIFY_SOURCE, the usual way to turn it off), or a compiler that
# defines it whenever it optimises (Ubuntu's GCC). A level set there is never
# redefined, so never changed. Otherwise the level is the highest the
# toolchain supports: 3 where the C library takes it (glibc 2.34 with GCC 12
# or clang), else 2.
#
# The flags read are those the program is compiled with: CMAKE_CXX_FLAGS and
# the build type's own (each configuration's, for a multi-configuration
# generator). The answers are kept per set of flags, so changing them and
# configuring again asks again.
include(CheckCXXSourceCompiles)

if(CMAKE_CONFIGURATION_TYPES)
  set(_fortify_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(_fortify_configs ${CMAKE_BUILD_TYPE})
endif()
set(_fortify_flags "${CMAKE_CXX_FLAGS}")
foreach(_config IN LISTS _fortify_configs)
  string(TOUPPER "${_config}" _config)
  string(APPEND _fortify_flags " ${CMAKE_CXX_FLAGS_${_config}}")
endforeach()

set(LIST_PRIMES_FORTIFY_LEVEL "")
if(_fortify_flags MATCHES "(^| |,)-[DU] *_FORTIFY_SOURCE(=| |,|$)")
  message(STATUS "_FORTIFY_SOURCE: as the build's flags set it (${CMAKE_MATCH_0})")
else()
  string(MD5 _fortify_key "${CMAKE_CXX_COMPILER};${_fortify_flags};${CMAKE_REQUIRED_FLAGS}")
  set(_fortify_saved_flags "${CMAKE_REQUIRED_FLAGS}")
  set(_fortify_saved_config "${CMAKE_TRY_COMPILE_CONFIGURATION}")
  # The probes compile with the build type's flags, as the program does.
  list(GET _fortify_configs 0 CMAKE_TRY_COMPILE_CONFIGURATION)
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS} -O2")
  check_cxx_source_compiles([=[
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }
]=] LIST_PRIMES_FORTIFY_UNDEFINED_${_fortify_key})
  if(LIST_PRIMES_FORTIFY_UNDEFINED_${_fortify_key})
    # glibc falls back to level 2 where it cannot do 3, with a warning or
    # without one; the level in force is what its headers say.
    set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS} -D_FORTIFY_SOURCE=3 -Werror")
    check_cxx_source_compiles([=[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error level 3 is not in force
#endif
int main() { return 0; }
]=] LIST_PRIMES_FORTIFY_3_${_fortify_key})
    if(LIST_PRIMES_FORTIFY_3_${_fortify_key})
      set(LIST_PRIMES_FORTIFY_LEVEL 3)
    else()
      set(LIST_PRIMES_FORTIFY_LEVEL 2)
    endif()
    message(STATUS "_FORTIFY_SOURCE: ${LIST_PRIMES_FORTIFY_LEVEL}, the highest this toolchain supports")
  else()
    message(STATUS "_FORTIFY_SOURCE: as the compiler defines it")
  endif()
  set(CMAKE_REQUIRED_FLAGS "${_fortify_saved_flags}")
  set(CMAKE_TRY_COMPILE_CONFIGURATION "${_fortify_saved_config}")
endif()
