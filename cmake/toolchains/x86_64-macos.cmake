# Cross-builds list-primes for Intel Macs with `zig c++ -target x86_64-macos`
# (tests/fetch-zig brings zig), from macOS 11 on; built, not run.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LIST_PRIMES_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
