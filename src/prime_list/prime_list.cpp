#include "prime_list.hpp"

#include "message_line.hpp"

prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate) {
    prime_table table(static_cast<std::int32_t*>(allocate(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    if (!table) {
        write_line(out, "The file is empty. Probably not enough memory. Try again.");
        return table;
    }
    std::int32_t* primes = table.get();
    primes[0] = 2;
    std::int32_t count = 1;
    for (std::int32_t j = 3; j <= n; j += 2) {
        std::int32_t i = 0;
        while (i < count && j % primes[i] != 0) ++i;
        if (i == count) primes[count++] = j;
    }
    return table;
}
