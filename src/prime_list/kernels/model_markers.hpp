#pragma once

// Marks a kernel's block loop for a pipeline model (bench/kernel-model,
// which reads llvm-mca's cycles per block), in the assembler's own comment
// syntax. Empty in every real build.
#if defined(LIST_PRIMES_MCA_MARKERS)
#if defined(__x86_64__) || defined(__i386__)
#define MODEL_COMMENT "# "
#else
#define MODEL_COMMENT "// "
#endif
#define MODEL_REGION_BEGIN(name) asm volatile(MODEL_COMMENT "LLVM-MCA-BEGIN " name)
#define MODEL_REGION_END(name) asm volatile(MODEL_COMMENT "LLVM-MCA-END " name)
// A block loop shared by both lane widths: "set-narrow" or "set-wide".
#define MODEL_LOOP_BEGIN(narrow, set)          \
    do {                                       \
        if constexpr (narrow)                  \
            MODEL_REGION_BEGIN(set "-narrow"); \
        else                                   \
            MODEL_REGION_BEGIN(set "-wide");   \
    } while (false)
#define MODEL_LOOP_END(narrow, set)          \
    do {                                     \
        if constexpr (narrow)                \
            MODEL_REGION_END(set "-narrow"); \
        else                                 \
            MODEL_REGION_END(set "-wide");   \
    } while (false)
#else
#define MODEL_REGION_BEGIN(name) static_cast<void>(0)
#define MODEL_REGION_END(name) static_cast<void>(0)
#define MODEL_LOOP_BEGIN(narrow, set) static_cast<void>(0)
#define MODEL_LOOP_END(narrow, set) static_cast<void>(0)
#endif
