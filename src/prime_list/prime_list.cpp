#include "prime_list.hpp"

#include "message_line.hpp"
#include "trial_division.hpp"

kernel_list usable_kernels() {
    kernel_list list;
#if defined(LIST_PRIMES_X86_KERNELS)
    if (cpu_has_avx512()) list.sets[list.count++] = {"avx512", divided_avx512, flag_wide_avx512, flag_narrow_avx512};
    if (cpu_has_avx2()) list.sets[list.count++] = {"avx2", divided_avx2, flag_wide_avx2, flag_narrow_avx2};
#endif
    list.sets[list.count++] = {"portable", divided_portable, flag_wide_portable, flag_narrow_portable};
    return list;
}

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate) {
    prime_table table(static_cast<std::int32_t*>(allocate(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    if (!table) {
        write_line(out, "The file is empty. Probably not enough memory. Try again.");
        return table;
    }
    // Without room for the fast path's scratch area the plain loop gives the
    // same list, only slower.
    if (!fill_primes_fast(table.get(), n, usable_kernels().sets[0], allocate)) fill_primes_plain(table.get(), n);
    return table;
}
