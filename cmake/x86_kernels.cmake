# Sets LIST_PRIMES_X86_KERNELS when the compiler can build SSE4.1, AVX2 and
# AVX-512 functions inside a baseline translation unit and ask the CPU
# (CPUID and XGETBV, through <cpuid.h>) at run time which of them it may
# call. No -m flag is involved: the rest of the program stays at the
# architecture's baseline.
include(CheckCXXSourceCompiles)

set(_probe [=[
#include <immintrin.h>
__attribute__((target("sse4.1"))) int f1(int x) {
    __m128i v = _mm_mullo_epi32(_mm_set1_epi32(x), _mm_set1_epi32(3));
    return _mm_movemask_epi8(_mm_min_epu16(v, v));
}
__attribute__((target("avx2"))) int f2(int x) {
    __m256i v = _mm256_mullo_epi32(_mm256_set1_epi32(x), _mm256_set1_epi32(3));
    return _mm256_movemask_epi8(_mm256_max_epu32(v, v));
}
__attribute__((target("avx512f,avx512bw"))) int f5(int x) {
    __m512i v = _mm512_mullo_epi16(_mm512_set1_epi16((short)x), _mm512_set1_epi16(3));
    return (int)_mm512_cmple_epu16_mask(v, v);
}
#include <cpuid.h>
int main(int argc, char**) {
    unsigned a = 0, b = 0, c = 0, d = 0, low = 0, high = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1U << 16))) return f5(argc);
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & (1U << 27))) __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low != 0 ? f2(argc) : f1(argc);
}
]=])

set(LIST_PRIMES_X86_KERNELS OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  check_cxx_source_compiles("${_probe}" LIST_PRIMES_HAVE_TARGET_ATTRIBUTES)
  if(LIST_PRIMES_HAVE_TARGET_ATTRIBUTES)
    set(LIST_PRIMES_X86_KERNELS ON)
  endif()
endif()
message(STATUS "x86-64 SSE4.1/AVX2/AVX-512 divisibility tests: ${LIST_PRIMES_X86_KERNELS}")
