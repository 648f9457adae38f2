// The floor of each flagging loop on this CPU, measured rather than modelled:
// how fast this core retires the multiplies and minimums that one 64-byte
// block needs, with nothing else in the loop and nothing waiting on them.
// A block is 16 products and 16 minimums (15 to find the smallest product,
// one against the bound) per vector: one vector with AVX-512, two with AVX2,
// four with SSE4.1 and with the portable set's SSE2 (16-bit lanes only: SSE2
// has no 32-bit lane multiply). Each operation is kept by an empty asm
// statement the compiler cannot see through, on enough independent chains
// that neither latency sets the pace. Each set is measured only where this
// CPU can run it; cycles come from a chain of dependent additions. Then
// find_primes(N) with each set offered, against that floor times the
// blocks the driver hands the set's kernels.
//
//   instruction_floor [readings [N [rounds]]]   (default: 101 1000000 21)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "prime_list/kernels/kernels.hpp"
#include "timing.hpp"
#include "work_counts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an undefined vector on purpose,
// which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// Operations per turn of each loop below: 16 of each kind, as in a block.
constexpr long per_turn = 16;
// Long enough that each reading lasts two hundred readings of the clock (on a
// virtual machine about 1.5 us each) at four cycles a turn and 3 GHz.
constexpr long turns = 1L << 18;

// One turn's operations, written out so that the compiler can neither fold
// nor drop them: 16 multiplies, or 16 minimums, or both, each of two fixed
// inputs into one of twelve registers that no later operation reads, so
// that none waits for another and only the rate at which the core issues
// them counts: a floor for any loop that issues as many. Three-operand
// (VEX, EVEX) and two-operand (SSE) forms. In the second the destination is
// also read: a multiply's is first given an input afresh by a register
// move, as the SSE kernels copy each candidate or inverse before
// multiplying it, and a minimum folds into a register as the kernels fold
// into a product, with no move.
#define INTO3(OP, R) OP " %[k], %[j], %%" R "\n\t"
#define INTO2(OP, R) "movdqa %[j], %%" R "\n\t" OP " %[k], %%" R "\n\t"
#define ONTO3(OP, R) INTO3(OP, R)
#define ONTO2(OP, R) OP " %[k], %%" R "\n\t"
// Laid out by hand: clang-format lays these lines out anew on each of its
// first few passes.
// clang-format off
#define SIXTEEN(X, OP, W)                                                      \
    X(OP, W "0") X(OP, W "1") X(OP, W "2") X(OP, W "3")                        \
    X(OP, W "4") X(OP, W "5") X(OP, W "6") X(OP, W "7")                        \
    X(OP, W "8") X(OP, W "9") X(OP, W "10") X(OP, W "11")                      \
    X(OP, W "0") X(OP, W "1") X(OP, W "2") X(OP, W "3")
// clang-format on
#define CLOBBERED "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11"

// run_NAME(mix, multiplies): the seconds that `turns` turns take; with `mix`
// false only the kind `multiplies` says runs, 16 a turn. The inputs are
// placed by the compiler in registers outside the twelve written.
#define FLOOR_LOOP(NAME, TARGET, V, SET1, FORM, W, MUL, MIN)                                      \
    TARGET double run_##NAME(bool mix, bool multiplies) {                                         \
        const V k = SET1(0x3b5), j = SET1(7);                                                     \
        const double start = thread_seconds();                                                    \
        if (mix)                                                                                  \
            for (long t = 0; t < turns; ++t)                                                      \
                asm volatile(SIXTEEN(INTO##FORM, MUL, W) SIXTEEN(ONTO##FORM, MIN, W)              \
                             :                                                                    \
                             : [k] "x"(k), [j] "x"(j)                                             \
                             : CLOBBERED);                                                        \
        else if (multiplies)                                                                      \
            for (long t = 0; t < turns; ++t)                                                      \
                asm volatile(SIXTEEN(INTO##FORM, MUL, W) : : [k] "x"(k), [j] "x"(j) : CLOBBERED); \
        else                                                                                      \
            for (long t = 0; t < turns; ++t)                                                      \
                asm volatile(SIXTEEN(ONTO##FORM, MIN, W) : : [k] "x"(k), [j] "x"(j) : CLOBBERED); \
        return thread_seconds() - start;                                                          \
    }

#define SSE2 __attribute__((target("sse2")))
#define SSE41 __attribute__((target("sse4.1")))
#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f,avx512bw")))

SSE2 inline __m128i set1_128(int v) { return _mm_set1_epi32(v); }
AVX2 inline __m256i set1_256(int v) { return _mm256_set1_epi32(v); }
AVX512 inline __m512i set1_512(int v) { return _mm512_set1_epi32(v); }

FLOOR_LOOP(sse2_16, SSE2, __m128i, set1_128, 2, "xmm", "pmullw", "pminsw")
FLOOR_LOOP(sse41_16, SSE41, __m128i, set1_128, 2, "xmm", "pmullw", "pminuw")
FLOOR_LOOP(sse41_32, SSE41, __m128i, set1_128, 2, "xmm", "pmulld", "pminud")
FLOOR_LOOP(avx2_16, AVX2, __m256i, set1_256, 3, "ymm", "vpmullw", "vpminuw")
FLOOR_LOOP(avx2_32, AVX2, __m256i, set1_256, 3, "ymm", "vpmulld", "vpminud")
FLOOR_LOOP(avx512_16, AVX512, __m512i, set1_512, 3, "zmm", "vpmullw", "vpminuw")
FLOOR_LOOP(avx512_32, AVX512, __m512i, set1_512, 3, "zmm", "vpmulld", "vpminud")

struct lanes {
    double (*loop)(bool mix, bool multiplies);
    const char* multiply;
    const char* minimum;
};

struct clocks {
    double hz;    // cycles per second
    double cost;  // seconds per reading of the CPU-time clock
};

// Cycles per turn, as the median of `readings` readings; a reading shorter
// than a hundred times the clock's cost is reported, since the clock would
// then distort it by more than 1%.
double cycles_per_turn(const lanes& l, bool mix, bool multiplies, int readings, const clocks& c) {
    std::vector<double> t;
    for (int r = 0; r < readings; ++r) t.push_back(l.loop(mix, multiplies));
    const double shortest = *std::min_element(t.begin(), t.end());
    if (shortest < 100 * c.cost)
        std::fprintf(stderr, "instruction_floor: a reading of %.1f us is too short\n", shortest * 1e6);
    return median(t) * c.hz / turns;
}

void print_row(const char* set, const char* width, int vectors, const lanes& l, int readings, const clocks& c) {
    const double mul = cycles_per_turn(l, false, true, readings, c);
    const double min = cycles_per_turn(l, false, false, readings, c);
    const double both = cycles_per_turn(l, true, true, readings, c);
    std::printf("| %s | %s | %s %.2f a cycle | %s %.2f a cycle | %.1f | %.1f |\n", set, width, l.multiply,
                per_turn / mul, l.minimum, per_turn / min, both, both * vectors);
}

// Each kernel set's floor loops: a block's multiplies and minimums in its
// 16-bit and 32-bit lanes, and how many vectors a block takes. SSE2 has no
// 32-bit multiply, so the portable set's wide blocks are held to SSE4.1's
// floor, where this CPU has it: a floor that set cannot reach.
struct set_floor {
    const char* set;
    const char* label;
    int vectors;
    lanes narrow, wide;
    bool usable;
};

std::vector<set_floor> floors_here(const cpu_features& cpu) {
    const lanes sse41_wide{run_sse41_32, "pmulld", "pminud"};
    return {
        {"avx512",
         "avx512",
         1,
         {run_avx512_16, "vpmullw", "vpminuw"},
         {run_avx512_32, "vpmulld", "vpminud"},
         cpu.avx512f && cpu.avx512bw},
        {"avx2", "avx2", 2, {run_avx2_16, "vpmullw", "vpminuw"}, {run_avx2_32, "vpmulld", "vpminud"}, cpu.avx2},
        {"sse41", "sse41", 4, {run_sse41_16, "pmullw", "pminuw"}, sse41_wide, cpu.sse41},
        {"portable", "portable (SSE2)", 4, {run_sse2_16, "pmullw", "pminsw"}, cpu.sse41 ? sse41_wide : lanes{}, true},
    };
}

// find_primes(n) with every set offered, against its floor: the floor
// loops' time for the blocks the driver hands its kernels, over the list's
// own time. Both are read in the same rounds, in turn, so that a change of
// clock rate falls on both alike; cycles are for reading only.
void print_against_floor(std::int32_t n, int rounds, const std::vector<set_floor>& floors, const clocks& c) {
    const kernel_list sets = usable_kernels();
    struct row {
        const kernel_set* kernels;
        const set_floor* floor;
        kernel_work work;
        std::vector<double> list, narrow, wide;
    };
    std::vector<row> rows;
    for (std::size_t k = 0; k < sets.count; ++k)
        for (const set_floor& f : floors)
            if (std::string_view(f.set) == sets.sets[k].name)
                rows.push_back({&sets.sets[k], &f, work_of(sets.sets[k], n), {}, {}, {}});
    std::vector<std::int32_t> table(static_cast<std::size_t>(n));
    for (int r = 0; r < rounds; ++r)
        for (row& w : rows) {
            std::fill(table.begin(), table.end(), 0);
            const double start = thread_seconds();
            fill_primes_fast(table.data(), n, *w.kernels, allocate_zeroed);
            w.list.push_back(thread_seconds() - start);
            w.narrow.push_back(w.floor->narrow.loop(true, true));
            if (w.floor->wide.loop != nullptr) w.wide.push_back(w.floor->wide.loop(true, true));
        }
    std::printf(
        "\nfind_primes(%d) against the floor, thread CPU time, medians of %d rounds:\n"
        "| set | find_primes, ms | M cycles | wide + narrow blocks | floor x blocks, M cycles | share of the floor |\n"
        "|---|---|---|---|---|---|\n",
        n, rounds);
    for (const row& w : rows) {
        const double list = median(w.list);
        if (w.wide.empty()) {
            std::printf("| %s | %.2f | %.1f | %zu + %zu | no 32-bit floor | |\n", w.floor->label, list * 1e3,
                        list * c.hz / 1e6, w.work.wide_blocks, w.work.narrow_blocks);
            continue;
        }
        const double per_block = static_cast<double>(w.floor->vectors) / turns;
        const double floor = median(w.narrow) * per_block * static_cast<double>(w.work.narrow_blocks) +
                             median(w.wide) * per_block * static_cast<double>(w.work.wide_blocks);
        std::printf("| %s | %.2f | %.1f | %zu + %zu | %.1f | %.0f%% |\n", w.floor->label, list * 1e3, list * c.hz / 1e6,
                    w.work.wide_blocks, w.work.narrow_blocks, floor * c.hz / 1e6, 100 * floor / list);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int readings = argc > 1 ? std::atoi(argv[1]) : 101;
    const std::int32_t n = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 21;
    if (readings < 1 || n < 2 || n > 1000000 || rounds < 1) {
        std::fprintf(stderr, "usage: instruction_floor [readings [N (2 to 1000000) [rounds]]]\n");
        return 2;
    }
    const clocks c{cycles_per_second(), clock_cost()};
    const std::vector<set_floor> floors = floors_here(this_cpu());
    std::printf("clock: %.2f GHz, from dependent additions; one reading of the CPU-time clock: %.2f us\n", c.hz / 1e9,
                c.cost * 1e6);
    std::printf(
        "| set | lanes | multiplies alone | minimums alone | 16 of each, cycles | floor per block, cycles |\n"
        "|---|---|---|---|---|---|\n");
    for (const set_floor& f : floors) {
        if (!f.usable) continue;
        print_row(f.label, "16-bit", f.vectors, f.narrow, readings, c);
        if (f.wide.loop != nullptr && std::string_view(f.set) != "portable")
            print_row(f.label, "32-bit", f.vectors, f.wide, readings, c);
    }
    print_against_floor(n, rounds, floors, c);
    return 0;
}

#else

int main() {
    std::printf("instruction_floor: no measurement for this architecture; see bench/kernel-model\n");
    return 0;
}

#endif
