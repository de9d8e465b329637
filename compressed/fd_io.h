// Reads and writes on descriptors that retry what a signal interrupted.
#pragma once
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace compressed {

inline ssize_t read_some(int fd, char* buf, size_t n) {
    ssize_t got;
    do {
        got = read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The most bytes handed to one write. As measured, the kernel takes a large write into the
// page cache far more slowly than the same bytes in pieces of this size: filter mode with
// 1,000,000 IDs, 505 MB written, took 2.8 s in writes of 16 MiB and 2.0 s in writes of 1 MiB.
constexpr size_t write_piece = size_t{1} << 20;

[[nodiscard]] inline bool write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n < write_piece ? n : write_piece);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

} // namespace compressed
