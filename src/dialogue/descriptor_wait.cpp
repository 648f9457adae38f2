// macOS checks select's descriptors against FD_SETSIZE unless this is set
// before its first header: then it takes sets of any size, as Linux does.
#define _DARWIN_UNLIMITED_SELECT 1  // NOLINT(bugprone-reserved-identifier): the system's own name

#include "descriptor_wait.hpp"

#include <sys/select.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <vector>

// A descriptor above FD_SETSIZE is the one case that fd_set alone cannot
// hold, and there FD_SET is undefined (glibc's checked FD_SET aborts). As
// event libraries do, the set is sized to the descriptor: an array of
// fd_set, each exactly FD_SETSIZE bits of the system's own words, is one
// longer bitmap of the same layout, and each FD_SET stays within its own
// element.
static_assert(sizeof(fd_set) * 8 == FD_SETSIZE, "fd_set is a bitmap of FD_SETSIZE bits with nothing beside it");

wait_outcome wait_readable(int fd, long limit_ns, const sigset_t& mask) {
    std::vector<fd_set> sets(fd >= 0 ? static_cast<std::size_t>(fd / FD_SETSIZE) + 1 : 0);
    for (fd_set& set : sets) FD_ZERO(&set);
    if (fd >= 0) FD_SET(fd % FD_SETSIZE, &sets[static_cast<std::size_t>(fd / FD_SETSIZE)]);
    struct timespec limit {};
    limit.tv_nsec = limit_ns;
    const int n =
        pselect(fd + 1, sets.empty() ? nullptr : sets.data(), nullptr, nullptr, limit_ns > 0 ? &limit : nullptr, &mask);
    if (n < 0) return errno == EINTR ? wait_outcome::interrupted : wait_outcome::failed;
    return n == 0 ? wait_outcome::timed_out : wait_outcome::ready;
}
