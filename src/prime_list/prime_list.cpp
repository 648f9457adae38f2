#include "prime_list.hpp"

#include "message_line.hpp"
#include "trial_division.hpp"

std::span<const test_path> usable_paths() {
    // Worked out once from what the CPU reports; never changes afterwards.
    static const struct path_list {
        test_path paths[3];
        std::size_t count = 0;
        path_list() {
#if defined(LIST_PRIMES_X86_KERNELS)
            if (cpu_has_avx512()) paths[count++] = {"avx512", single_test_avx512, group_test_avx512};
            if (cpu_has_avx2()) paths[count++] = {"avx2", single_test_avx2, group_test_avx2};
#endif
            paths[count++] = {"portable", single_test_portable, group_test_portable};
        }
    } list;
    return {list.paths, list.count};
}

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate) {
    prime_table table(static_cast<std::int32_t*>(allocate(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    if (!table) {
        write_line(out, "The file is empty. Probably not enough memory. Try again.");
        return table;
    }
    // Without room for the fast path's scratch area the plain loop gives the
    // same list, only slower.
    if (!fill_primes_fast(table.get(), n, usable_paths().front(), allocate)) fill_primes_plain(table.get(), n);
    return table;
}
