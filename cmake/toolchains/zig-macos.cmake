# What both macOS cross builds share: zig's clang with the macOS libc
# headers and libc++ that zig ships, and LLVM's Mach-O tools, which CMake
# asks a Darwin toolchain for. zig's linker signs arm64 programs ad hoc, as
# Apple Silicon requires. The programs are built here, never run.
set(CMAKE_SYSTEM_NAME Darwin)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
list_primes_llvm_tool(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool)

# No SDK to look for.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
