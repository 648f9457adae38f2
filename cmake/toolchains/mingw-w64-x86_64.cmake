# Cross-builds list-primes.exe for 64-bit Windows with Debian's
# g++-mingw-w64-x86-64-posix. The runtime is linked statically, so the .exe
# runs on its own; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC cannot realign the Windows x64 stack beyond 16 bytes, so a spilled AVX
# register could fault on an aligned move; the assembler turns those moves
# into unaligned ones, which cost the same on aligned data.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# No link time in the PE header, so two builds give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

find_program(LIST_PRIMES_WINE NAMES wine wine64)
if(LIST_PRIMES_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LIST_PRIMES_WINE})
endif()
