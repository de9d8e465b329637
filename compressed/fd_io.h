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

[[nodiscard]] inline bool write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

} // namespace compressed
