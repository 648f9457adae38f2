// The driver of the fast trial division: it decides which candidates meet
// which primes, in which lanes, and settles every alarm exactly. The kernels
// it calls only compute one run's answer.
//
// The stages, in order: the first candidates one at a time; then batches of
// 16 neighbouring candidates through the filter in two steps; then the
// survivors in groups of 16 against the runs of primes stored past the
// filter, with every alarm settled exactly.

#include "trial_division.hpp"

#include <algorithm>
#include <bit>
#include <memory>

namespace {

// 308 odd primes lie below group_start: the filter's and the first of the
// rest. Both regions start on a block of either width.
static_assert(filter_primes < 308 && filter_primes % narrow_lanes == 0);
static_assert(first_filter_primes % wide_lanes == 0 && first_filter_primes < filter_primes);

// The first limit the bounds are computed for; each step then adds a quarter.
constexpr std::uint32_t first_bound_limit = 4096;

// Every array of the scratch area starts on a line of this size.
constexpr std::size_t line = 64;

constexpr std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// At least the number of primes up to n (Rosser and Schoenfeld: below
// 1.25506 n / ln n for every n > 1), with ln n taken no larger than
// (bit width - 1) ln 2, so no floating-point library is needed.
std::size_t prime_count_bound(std::uint32_t n) {
    const auto log2_floor = static_cast<double>(std::bit_width(n) - 1);
    return static_cast<std::size_t>(1.8107 * n / log2_floor) + 1;
}

// An odd prime's inverse modulo 2^32: (3p) xor 2 is right in its low 5 bits,
// and each step of Newton's iteration doubles that, to 40.
std::uint32_t inverse_of(std::uint32_t p) {
    std::uint32_t inverse = (3 * p) ^ 2;
    for (int i = 0; i < 3; ++i) inverse *= 2U - p * inverse;
    return inverse;
}

// The exact test for the first candidates: x = c * inverse mod 2^32 times p
// is c modulo 2^32 always, and in full only when x is the true quotient.
bool divides(std::uint32_t candidate, std::uint32_t inverse, std::uint32_t prime) {
    const std::uint32_t quotient = candidate * inverse;  // modulo 2^32, on purpose
    return std::uint64_t{quotient} * prime == candidate;
}

// At least limit / p, and below (limit + p) / p: bound * p stays below 2^32,
// so a product within the bound is still an exact test.
std::uint32_t bound_for(std::uint32_t limit, std::uint32_t reciprocal) {
    return static_cast<std::uint32_t>(std::uint64_t{limit} * reciprocal >> 32);
}

// A prime's bound, in both widths; 16-bit lanes only ever hold primes past
// the filter, whose bounds are at most n / 1627 + 1.
void set_bound(const trial_state& state, std::size_t i, std::uint32_t bound) {
    state.s.bounds32[i] = bound;
    state.s.bounds16[i] = stored_narrow_bound(*state.kernels, bound);
}

const std::uint32_t* odd_primes(const trial_state& state) {
    return reinterpret_cast<const std::uint32_t*>(state.table + 1);
}

// Fills the batch up to 16 with copies of its last member, so a kernel never
// meets a candidate above the limit its bounds were made for; gives the
// mask of the members that count.
unsigned pad(candidate_batch& batch) {
    for (std::size_t i = batch.count; i < group_size; ++i) batch.members[i] = batch.members[batch.count - 1];
    return batch.count == group_size ? 0xffffU : (1U << batch.count) - 1U;
}

// The flagged lanes' primes, gathered for the exact kernel: up to eight
// blocks of 16 at a time, so that one call settles most groups' alarms, the
// last block's unused slots inert, and the candidates found divided by the
// blocks already tested. Every prime past the filter is at least 1627, and
// every candidate of the group at most the limit, so the bound of the first
// prime past the filter, about limit / 1627, covers every quotient; with
// primes below 2^20 it keeps bound * p below 2^30, and it stays below the
// group's candidates, which the unused slots' inverse of 1 leaves as they
// are. Past the eight blocks there is room for every lane one flagged block
// adds.
constexpr std::size_t gathered_blocks = 8;
struct gathered_lanes {
    alignas(line) std::uint32_t inverses[gathered_blocks * wide_lanes + narrow_lanes];
    std::uint32_t bound = 0;
    std::size_t count = 0;
    unsigned divided = 0;
};

// The candidates that some gathered prime divides, exactly, in the full
// blocks; the lanes past them are kept for the next.
unsigned settle_full(const trial_state& state, gathered_lanes& gathered, const std::uint32_t (&group)[group_size]) {
    const std::size_t blocks = gathered.count / wide_lanes;
    const unsigned divided = state.kernels->divided({gathered.inverses, gathered.bound, blocks}, group);
    std::copy(gathered.inverses + blocks * wide_lanes, gathered.inverses + gathered.count, gathered.inverses);
    gathered.count -= blocks * wide_lanes;
    return divided;
}

// The same for every gathered lane, the last block filled with inert slots;
// the blocks are then empty again.
unsigned settle(const trial_state& state, gathered_lanes& gathered, const std::uint32_t (&group)[group_size]) {
    if (gathered.count == 0) return 0;
    const std::size_t end = round_up(gathered.count, wide_lanes);
    std::fill(gathered.inverses + gathered.count, gathered.inverses + end, 1U);
    gathered.count = end;
    return settle_full(state, gathered, group);
}

// Adds every flagged lane's prime to the gathered blocks, settling the full
// ones once eight are. Most flagged blocks have one lane or two, so the
// first two are taken without a branch on how many there are, which would
// be mispredicted about every third block: the second is read from the
// block's last lane when there is none, and not counted. Bit 31 set beside
// the lanes gives the same lowest lane or the last one, with no test for
// zero, which GCC makes a branch; 1 + min(rest, 1) counts the lanes taken,
// with a conditional move.
void gather_lanes(const trial_state& state, gathered_lanes& gathered, const flagged_block* flagged, std::size_t count,
                  std::size_t first, std::size_t lanes, const std::uint32_t (&group)[group_size]) {
    std::size_t n = gathered.count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t* const block = state.s.inverses32 + first + std::size_t{flagged[k].block} * lanes;
        const std::uint32_t bits = flagged[k].lanes;
        const std::uint32_t rest = bits & (bits - 1);
        gathered.inverses[n] = block[std::countr_zero(bits | 1U << 31)];
        gathered.inverses[n + 1] = block[static_cast<std::size_t>(std::countr_zero(rest | 1U << 31)) & (lanes - 1)];
        n += 1 + std::min(rest, 1U);
        for (std::uint32_t more = rest & (rest - 1); more != 0; more &= more - 1)
            gathered.inverses[n++] = block[std::countr_zero(more)];
        if (n >= gathered_blocks * wide_lanes) {
            gathered.count = n;
            gathered.divided |= settle_full(state, gathered, group);
            n = gathered.count;
        }
    }
    gathered.count = n;
}

// The filter's primes from `first` to `end`, under one bound: n over the
// smallest of them covers every quotient, and times the largest, at most
// 1621 / 3 times n, stays below 2^32 for every n up to 1,000,000.
exact_run filter_run(const trial_state& state, std::size_t first, std::size_t end) {
    return {state.s.inverses32 + first, state.s.bounds32[first], (end - first) / wide_lanes};
}

// Stage 1: up to group_start (or n), one candidate at a time against every
// stored odd prime, with an exact test that needs no division.
void test_first_candidates(trial_state& state) {
    const std::uint32_t end = std::min(group_start, state.n + 1);
    for (std::uint32_t j = 3; j < end; j += 2) {
        std::size_t i = 0;
        while (i < state.count && !divides(j, state.s.inverses32[i], odd_primes(state)[i])) ++i;
        if (i == state.count) store_prime(state, j);
    }
}

// Stage 3: the group against every prime stored past the filter; the
// members that none divides are primes, stored in order.
void test_group(trial_state& state) {
    candidate_batch& group = state.group;
    const unsigned members = pad(group);
    if (group.members[group_size - 1] > state.limit) raise_limit(state, group.members[group_size - 1]);
    const unsigned primes = ~divided_in_group(state, group.members) & members;
    for (std::size_t i = 0; i < group.count; ++i)
        if (primes >> i & 1U) store_prime(state, group.members[i]);
    group.count = 0;
}

// Stage 2b: the waiting candidates against the rest of the filter; its
// survivors, in order, fill the groups.
void pass_second_filter(trial_state& state) {
    const exact_run second = filter_run(state, first_filter_primes, filter_primes);
    candidate_batch& waiting = state.waiting;
    const unsigned members = pad(waiting);
    unsigned survivors = ~state.kernels->divided(second, waiting.members) & members;
    for (; survivors != 0; survivors &= survivors - 1) {
        state.group.members[state.group.count++] = waiting.members[std::countr_zero(survivors)];
        if (state.group.count == group_size) test_group(state);
    }
    waiting.count = 0;
}

// Stage 2a: from group_start on, sixteen neighbouring odd candidates at a time
// against the smallest primes, which stop about three candidates in four
// (nine composites in ten);
// the survivors gather for the rest of the filter.
void filter_candidates(trial_state& state) {
    const exact_run first = filter_run(state, 0, first_filter_primes);
    const std::uint32_t n = state.n;
    for (std::uint32_t j = group_start; j <= n; j += 2 * group_size) {
        candidate_batch batch;
        for (; batch.count < group_size && j + 2 * batch.count <= n; ++batch.count)
            batch.members[batch.count] = j + 2 * static_cast<std::uint32_t>(batch.count);
        const unsigned members = pad(batch);
        unsigned survivors = ~state.kernels->divided(first, batch.members) & members;
        for (; survivors != 0; survivors &= survivors - 1) {
            state.waiting.members[state.waiting.count++] = batch.members[std::countr_zero(survivors)];
            if (state.waiting.count == group_size) pass_second_filter(state);
        }
    }
    if (state.waiting.count > 0) pass_second_filter(state);
    if (state.group.count > 0) test_group(state);
}

}  // namespace

std::uint32_t bound_limit(std::uint32_t largest, std::uint32_t n) {
    std::uint32_t limit = first_bound_limit;
    while (limit < largest && limit < n) limit += limit / 4;
    return limit < n ? limit : n;
}

scratch_layout layout_for(std::uint32_t n) {
    // 32 slots of 16 bits fill a line, so every array ends on one too.
    const std::size_t slots = round_up(prime_count_bound(n), narrow_lanes);
    scratch_layout layout{};
    layout.slots = slots;
    layout.inverses32 = 0;
    layout.bounds32 = layout.inverses32 + slots * 4;
    layout.inverses16 = layout.bounds32 + slots * 4;
    layout.bounds16 = layout.inverses16 + slots * 2;
    layout.reciprocals = layout.bounds16 + slots * 2;
    layout.flagged = layout.reciprocals + slots * 4;
    layout.size = layout.flagged + slots / wide_lanes * sizeof(flagged_block);
    return layout;
}

bool open_state(trial_state& state, std::int32_t* table, std::uint32_t n, const kernel_set& kernels, void* area,
                std::size_t room) {
    const scratch_layout layout = layout_for(n);
    auto* const base = static_cast<unsigned char*>(std::align(line, layout.size, area, room));
    if (base == nullptr) return false;
    state = trial_state{};
    state.table = table;
    state.n = n;
    state.kernels = &kernels;
    state.s = {reinterpret_cast<std::uint32_t*>(base + layout.inverses32),
               reinterpret_cast<std::uint32_t*>(base + layout.bounds32),
               reinterpret_cast<std::uint16_t*>(base + layout.inverses16),
               reinterpret_cast<std::uint16_t*>(base + layout.bounds16),
               reinterpret_cast<std::uint32_t*>(base + layout.reciprocals),
               reinterpret_cast<flagged_block*>(base + layout.flagged)};
    state.limit = bound_limit(group_start, n);
    table[0] = 2;
    return true;
}

void store_prime(trial_state& state, std::uint32_t p) {
    const scratch& s = state.s;
    const std::size_t i = state.count++;
    // A block is made inert as it is started: inverse 1 and bound 0 meet no
    // odd candidate.
    if (i % narrow_lanes == 0)
        for (std::size_t k = i; k < i + narrow_lanes; ++k) {
            s.inverses32[k] = s.inverses16[k] = 1;
            set_bound(state, k, 0);
        }
    const std::uint32_t inverse = inverse_of(p);
    s.reciprocals[i] = UINT32_MAX / p + 1;
    s.inverses32[i] = inverse;
    s.inverses16[i] = static_cast<std::uint16_t>(inverse);
    // The filter meets every candidate up to n; the rest only those up to the
    // current limit, and are refreshed when it grows.
    set_bound(state, i, i < filter_primes ? state.n / p : bound_for(state.limit, s.reciprocals[i]));
    state.table[state.count] = static_cast<std::int32_t>(p);
}

void raise_limit(trial_state& state, std::uint32_t largest) {
    state.limit = bound_limit(largest, state.n);
    // Over every stored prime: with copies that no store can change, and the
    // arrays marked as apart, the compiler makes it a vector loop.
    const std::uint32_t limit = state.limit;
    const kernel_set kernels = *state.kernels;
    std::uint32_t* __restrict const bounds32 = state.s.bounds32;
    std::uint16_t* __restrict const bounds16 = state.s.bounds16;
    const std::uint32_t* __restrict const reciprocals = state.s.reciprocals;
    for (std::size_t i = filter_primes; i < state.count; ++i) {
        bounds32[i] = bound_for(limit, reciprocals[i]);
        bounds16[i] = stored_narrow_bound(kernels, bounds32[i]);
    }
    // A bound is at most one above limit / p, so primes above limit / (m + 1)
    // have bounds of at most m + 1, which the kernels must take.
    const std::uint32_t narrow_max = std::min(kernels.narrow_max_bound, largest_narrow_bound(kernels) - 1);
    while (state.narrow_from < state.count && odd_primes(state)[state.narrow_from] <= state.limit / (narrow_max + 1))
        ++state.narrow_from;
}

unsigned divided_in_group(const trial_state& state, const std::uint32_t (&group)[group_size]) {
    const scratch& s = state.s;
    const kernel_set& kernels = *state.kernels;
    // Every block the runs cover has been started, so its unused slots are
    // inert.
    const std::size_t used = round_up(state.count, narrow_lanes);
    const std::size_t split = round_up(state.narrow_from, narrow_lanes);
    const wide_run wide{s.inverses32 + filter_primes, s.bounds32 + filter_primes, (split - filter_primes) / wide_lanes};
    const std::size_t wide_alarms = kernels.flag_wide(wide, group, s.flagged);
    std::uint16_t group16[group_size];
    for (std::size_t i = 0; i < group_size; ++i) group16[i] = static_cast<std::uint16_t>(group[i]);
    const narrow_run narrow{s.inverses16 + split, s.bounds16 + split, (used - split) / narrow_lanes};
    flagged_block* const narrow_flagged = s.flagged + wide_alarms;
    const std::size_t narrow_alarms = kernels.flag_narrow(narrow, group16, narrow_flagged);
    // Only the flagged lanes, each prime's 32-bit inverse (the same primes
    // for 16-bit lanes), gathered into blocks of 16 for the exact kernel,
    // under the bound of the first prime past the filter.
    gathered_lanes gathered;
    gathered.bound = s.bounds32[filter_primes];
    gather_lanes(state, gathered, s.flagged, wide_alarms, filter_primes, wide_lanes, group);
    gather_lanes(state, gathered, narrow_flagged, narrow_alarms, split, narrow_lanes, group);
    return gathered.divided | settle(state, gathered, group);
}

void fill_primes_plain(std::int32_t* table, std::int32_t n) {
    table[0] = 2;
    std::int32_t count = 1;
    for (std::int32_t j = 3; j <= n; j += 2) {
        std::int32_t i = 0;
        while (i < count && j % table[i] != 0) ++i;
        if (i == count) table[count++] = j;
    }
}

bool fill_primes_fast(std::int32_t* table, std::int32_t n, const kernel_set& kernels, table_allocator allocate) {
    const auto limit_n = static_cast<std::uint32_t>(n);
    if (limit_n < first_stage_start) {
        fill_primes_plain(table, n);
        return true;
    }
    const std::size_t room = layout_for(limit_n).size + line;
    void* const area = allocate(room, 1);
    if (area == nullptr) return false;
    trial_state state;
    const bool opened = open_state(state, table, limit_n, kernels, area, room);
    if (opened) {
        test_first_candidates(state);
        if (limit_n >= group_start) filter_candidates(state);
    }
    std::free(area);
    return opened;
}
