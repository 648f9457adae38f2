# Builds list-primes for x86-64 Linux as one static program on musl, with
# `zig c++ -target x86_64-linux-musl` (tests/fetch-zig brings zig); it runs
# on this host as it is.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LIST_PRIMES_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-musl.cmake)
