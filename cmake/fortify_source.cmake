# Adds -D_FORTIFY_SOURCE to each configuration that the shipped build
# compiles (the build type, or every configuration of a multi-configuration
# generator, one of its own naming among them), at the highest level that
# configuration's own flags take: 3 where the C library takes it (glibc 2.34
# with GCC 12 or clang), else 2, and none where they do not optimise, where
# the checks do nothing. A configuration is left alone when its flags define
# the macro at any level (Fedora's and Arch's packaging,
# CXXFLAGS=-D_FORTIFY_SOURCE=2) or undefine it (-U_FORTIFY_SOURCE, the usual
# way to turn it off), when the directory's compile definitions or options
# name it (a parent project's add_compile_definitions), or when the
# compiler defines it itself with those flags (Ubuntu's GCC). A level set
# there is never redefined, so never changed.
#
# The flags read are those each configuration compiles with: CMAKE_CXX_FLAGS
# and its own CMAKE_CXX_FLAGS_<CONFIG>, with the optimisation they give. The
# compiler is asked directly, by preprocessing with those flags, rather than
# through a try-compile, whose project knows only the usual configurations;
# a question it cannot answer adds nothing and says so. The answers are kept
# per compiler and set of flags, so changing them and configuring again asks
# again.

# Preprocesses <cstdio> with `flags` and the extra arguments; sets `ok` to
# whether that worked and `macros` to the macros it defined.
function(_list_primes_fortify_ask flags ok macros)
  separate_arguments(_args UNIX_COMMAND "${flags}")
  set(_target "")
  if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
    set(_target "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
  endif()
  set(_sysroot "")
  if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
    set(_sysroot "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
  endif()
  # A compiler given as a command with arguments (zig c++ -target ...)
  # keeps them in one string.
  separate_arguments(_compiler_args UNIX_COMMAND "${CMAKE_CXX_COMPILER_ARG1}")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${_compiler_args} ${_target} ${_sysroot} ${_args}
            ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} ${ARGN} -E -dM "${_list_primes_fortify_source}"
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _output
    ERROR_QUIET)
  if(_result EQUAL 0)
    set(${ok} TRUE PARENT_SCOPE)
  else()
    set(${ok} FALSE PARENT_SCOPE)
  endif()
  set(${macros} "${_output}" PARENT_SCOPE)
endfunction()

# The level `flags` give, as a word: "defined" (by the compiler), 3, 2,
# "none" (not optimising, or a C library without the checks), or "unknown" (the compiler could not be asked).
function(_list_primes_fortify_level flags answer)
  _list_primes_fortify_ask("${flags}" _ok _macros)
  if(NOT _ok)
    set(${answer} unknown PARENT_SCOPE)
    return()
  endif()
  if(_macros MATCHES "#define _FORTIFY_SOURCE ")
    set(${answer} defined PARENT_SCOPE)
    return()
  endif()
  # glibc falls back to a lower level where it cannot take the one asked
  # for, and to none without optimisation, with a warning or without one;
  # the level in force is what its headers say.
  foreach(_level 3 2)
    _list_primes_fortify_ask("${flags}" _ok _macros -D_FORTIFY_SOURCE=${_level} -Werror)
    if(_ok AND _macros MATCHES "#define __USE_FORTIFY_LEVEL ([0-9]+)")
      if(CMAKE_MATCH_1 GREATER_EQUAL _level)
        set(${answer} ${_level} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${answer} none PARENT_SCOPE)
endfunction()

set(_list_primes_fortify_source "${CMAKE_CURRENT_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/list_primes_fortify.cpp")
file(WRITE "${_list_primes_fortify_source}" "#include <cstdio>\n")

if(CMAKE_CONFIGURATION_TYPES)
  set(_fortify_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(_fortify_configs ${CMAKE_BUILD_TYPE})
endif()

# What this directory already compiles with, a parent's settings included.
get_directory_property(_fortify_directory_definitions COMPILE_DEFINITIONS)
get_directory_property(_fortify_directory_options COMPILE_OPTIONS)
if("${_fortify_directory_definitions};${_fortify_directory_options}" MATCHES "_FORTIFY_SOURCE")
  message(STATUS "_FORTIFY_SOURCE: as the directory's compile definitions or options set it")
  set(_fortify_configs "")
endif()

foreach(_config IN LISTS _fortify_configs)
  string(TOUPPER "${_config}" _config_upper)
  set(_fortify_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config_upper}}")
  if(_fortify_flags MATCHES "(^| |,)-[DU] *_FORTIFY_SOURCE(=| |,|$)")
    message(STATUS "_FORTIFY_SOURCE: ${_config}: as the build's flags set it (${CMAKE_MATCH_0})")
    continue()
  endif()
  string(MD5 _fortify_key "${CMAKE_CXX_COMPILER};${CMAKE_CXX_COMPILER_TARGET};${CMAKE_SYSROOT};${_fortify_flags}")
  if(NOT DEFINED LIST_PRIMES_FORTIFY_${_fortify_key})
    _list_primes_fortify_level("${_fortify_flags}" _fortify_answer)
    # An answer the compiler did not give is asked again next time.
    if(NOT _fortify_answer STREQUAL "unknown")
      set(LIST_PRIMES_FORTIFY_${_fortify_key} ${_fortify_answer} CACHE INTERNAL "_FORTIFY_SOURCE for some flags")
    endif()
  else()
    set(_fortify_answer ${LIST_PRIMES_FORTIFY_${_fortify_key}})
  endif()
  if(_fortify_answer STREQUAL "defined")
    message(STATUS "_FORTIFY_SOURCE: ${_config}: as the compiler defines it")
  elseif(_fortify_answer STREQUAL "none")
    message(STATUS "_FORTIFY_SOURCE: ${_config}: none, as its flags do not optimise or the C library takes none (musl)")
  elseif(_fortify_answer STREQUAL "unknown")
    message(WARNING "_FORTIFY_SOURCE: ${_config}: none, as the compiler could not be asked with its flags")
  else()
    message(STATUS "_FORTIFY_SOURCE: ${_config}: ${_fortify_answer}, the highest this toolchain supports")
    add_compile_options($<$<CONFIG:${_config}>:-D_FORTIFY_SOURCE=${_fortify_answer}>)
  endif()
endforeach()
