// The scan limit: one memchr pass over a file mapped the way the record tool maps its input
// (read-only, shared, sequential advice), counting one byte (LF unless told otherwise).
//
//   memchr_scan FILE [BYTE]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what, const char* path) {
    std::fprintf(stderr, "memchr_scan: %s %s: %s\n", what, path, std::strerror(errno));
    std::exit(2);
}

unsigned long long count_byte(const char* begin, const char* end, int byte) {
    unsigned long long count = 0;
    for (const char* p = begin; p < end; ++p, ++count) {
        p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: memchr_scan FILE [BYTE]\n");
        return 1;
    }
    int byte = argc == 3 ? std::atoi(argv[2]) : '\n';
    int fd = ::open(argv[1], O_RDONLY);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) fail("cannot open", argv[1]);
    auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        std::printf("0\n");
        return 0;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) fail("cannot map", argv[1]);
    ::madvise(map, size, MADV_SEQUENTIAL);
    const char* text = static_cast<const char*>(map);
    std::printf("%llu\n", count_byte(text, text + size, byte));
    return 0;
}
