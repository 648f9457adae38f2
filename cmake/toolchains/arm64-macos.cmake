# Cross-builds list-primes for Apple Silicon Macs with
# `zig c++ -target aarch64-macos` (tests/fetch-zig brings zig), from macOS 11
# on; built and signed ad hoc, not run.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(LIST_PRIMES_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
