# Cross-builds list-primes for 64-bit Arm Linux with Debian's
# g++-aarch64-linux-gnu. Tests run under qemu-aarch64 (package qemu-user),
# with the target's own library root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(LIST_PRIMES_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${LIST_PRIMES_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(LIST_PRIMES_QEMU_AARCH64 qemu-aarch64)
if(LIST_PRIMES_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LIST_PRIMES_QEMU_AARCH64} -L ${LIST_PRIMES_TARGET_ROOT})
endif()
