# Sets LIST_PRIMES_NEON_KERNELS on aarch64 when the compiler takes the NEON
# intrinsics the kernels use. NEON is part of the aarch64 baseline, so no
# flag is needed and no run-time question asked; 32-bit Arm (armhf) has no
# NEON in its baseline and keeps the portable kernels.
include(CheckCXXSourceCompiles)

set(LIST_PRIMES_NEON_KERNELS OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  check_cxx_source_compiles([=[
#include <arm_neon.h>
int main(int argc, char**) {
    uint16x8_t c = vdupq_n_u16(static_cast<uint16_t>(argc));
    uint16x8_t x = vminq_u16(vmulq_laneq_u16(c, c, 3), vcleq_u16(c, c));
    uint32x4_t w = vmulq_laneq_u32(vdupq_n_u32(2), vreinterpretq_u32_u16(x), 1);
    return static_cast<int>(vmaxvq_u32(w) + vaddvq_u32(w));
}
]=] LIST_PRIMES_HAVE_NEON_INTRINSICS)
  if(LIST_PRIMES_HAVE_NEON_INTRINSICS)
    set(LIST_PRIMES_NEON_KERNELS ON)
  endif()
endif()
message(STATUS "aarch64 NEON divisibility tests: ${LIST_PRIMES_NEON_KERNELS}")
