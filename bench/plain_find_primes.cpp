// The yardstick for whole-program timings: find_primes with the
// straightforward loop, linked into an otherwise identical program.

#include "message_line.hpp"
#include "prime_list/prime_list.hpp"
#include "prime_list/trial_division.hpp"

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate) {
    prime_table table(static_cast<std::int32_t*>(allocate(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    if (!table) {
        write_line(out, "The file is empty. Probably not enough memory. Try again.");
        return table;
    }
    fill_primes_plain(table.get(), n);
    return table;
}
