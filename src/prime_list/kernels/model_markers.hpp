#pragma once

// Marks a kernel's block loop for a pipeline model (bench/aarch64-model,
// which reads llvm-mca's cycles per block). Empty in every real build.
#if defined(LIST_PRIMES_MCA_MARKERS)
#define MODEL_REGION_BEGIN(name) asm volatile("// LLVM-MCA-BEGIN " name)
#define MODEL_REGION_END(name) asm volatile("// LLVM-MCA-END " name)
#else
#define MODEL_REGION_BEGIN(name) static_cast<void>(0)
#define MODEL_REGION_END(name) static_cast<void>(0)
#endif
