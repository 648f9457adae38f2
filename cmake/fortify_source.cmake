# Adds -D_FORTIFY_SOURCE to each configuration that the shipped build
# compiles (the build type, or every configuration of a multi-configuration
# generator), at the highest level that configuration's own flags take: 3
# where the C library takes it (glibc 2.34 with GCC 12 or clang), else 2,
# and none where they do not optimise, where the checks do nothing. A
# configuration is left alone when its flags define the macro at any level
# (Fedora's and Arch's packaging, CXXFLAGS=-D_FORTIFY_SOURCE=2) or undefine
# it (-U_FORTIFY_SOURCE, the usual way to turn it off), or when the compiler
# defines it itself with those flags (Ubuntu's GCC). A level set there is
# never redefined, so never changed.
#
# The flags read are those each configuration compiles with: CMAKE_CXX_FLAGS
# and its own CMAKE_CXX_FLAGS_<CONFIG>, with the optimisation they give. The
# answers are kept per compiler and set of flags, so changing them and
# configuring again asks again.
include(CheckCXXSourceCompiles)

if(CMAKE_CONFIGURATION_TYPES)
  set(_fortify_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(_fortify_configs ${CMAKE_BUILD_TYPE})
endif()

set(_fortify_saved_flags "${CMAKE_REQUIRED_FLAGS}")
set(_fortify_saved_config "${CMAKE_TRY_COMPILE_CONFIGURATION}")
set(_fortify_saved_quiet "${CMAKE_REQUIRED_QUIET}")
set(CMAKE_REQUIRED_QUIET ON)
foreach(_config IN LISTS _fortify_configs)
  string(TOUPPER "${_config}" _config_upper)
  set(_fortify_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config_upper}}")
  if(_fortify_flags MATCHES "(^| |,)-[DU] *_FORTIFY_SOURCE(=| |,|$)")
    message(STATUS "_FORTIFY_SOURCE: ${_config}: as the build's flags set it (${CMAKE_MATCH_0})")
    continue()
  endif()
  string(MD5 _fortify_key "${CMAKE_CXX_COMPILER};${_fortify_flags};${_fortify_saved_flags}")
  # The probes compile with this configuration's flags, as the program does.
  set(CMAKE_TRY_COMPILE_CONFIGURATION "${_config}")
  set(CMAKE_REQUIRED_FLAGS "${_fortify_saved_flags}")
  check_cxx_source_compiles([=[
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }
]=] LIST_PRIMES_FORTIFY_UNDEFINED_${_fortify_key})
  if(NOT LIST_PRIMES_FORTIFY_UNDEFINED_${_fortify_key})
    message(STATUS "_FORTIFY_SOURCE: ${_config}: as the compiler defines it")
    continue()
  endif()
  # glibc falls back to a lower level where it cannot take the one asked
  # for, and to none without optimisation, with a warning or without one;
  # the level in force is what its headers say.
  set(_fortify_level "")
  foreach(_level 3 2)
    set(CMAKE_REQUIRED_FLAGS "${_fortify_saved_flags} -D_FORTIFY_SOURCE=${_level} -Werror")
    check_cxx_source_compiles("
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${_level}
#error level ${_level} is not in force
#endif
int main() { return 0; }
" LIST_PRIMES_FORTIFY_${_level}_${_fortify_key})
    if(LIST_PRIMES_FORTIFY_${_level}_${_fortify_key})
      set(_fortify_level ${_level})
      break()
    endif()
  endforeach()
  if(_fortify_level)
    message(STATUS "_FORTIFY_SOURCE: ${_config}: ${_fortify_level}, the highest this toolchain supports")
    add_compile_options($<$<CONFIG:${_config}>:-D_FORTIFY_SOURCE=${_fortify_level}>)
  else()
    message(STATUS "_FORTIFY_SOURCE: ${_config}: none, as its flags do not optimise")
  endif()
endforeach()
set(CMAKE_REQUIRED_FLAGS "${_fortify_saved_flags}")
set(CMAKE_TRY_COMPILE_CONFIGURATION "${_fortify_saved_config}")
set(CMAKE_REQUIRED_QUIET "${_fortify_saved_quiet}")
