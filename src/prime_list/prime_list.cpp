#include "prime_list.hpp"

#include "message_line.hpp"
#include "trial_division.hpp"

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate, const kernel_list& offered) {
    prime_table table(static_cast<std::int32_t*>(allocate(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    if (!table) {
        write_line(out, "The file is empty. Probably not enough memory. Try again.");
        return table;
    }
    // Without room for the fast path's scratch area the plain loop gives the
    // same list, only slower.
    if (!fill_primes_fast(table.get(), n, offered.sets[0], allocate)) fill_primes_plain(table.get(), n);
    return table;
}

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate) {
    return find_primes(n, out, allocate, usable_kernels());
}
