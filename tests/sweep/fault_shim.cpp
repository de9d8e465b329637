// Preloaded into the programs by the fault sweep. It does what a system-call injector cannot:
// an allocation that fails without any system call (most come from memory the allocator
// already holds), and a short count, where the call is really made with fewer bytes, so that
// the data still moves (an injector can only return a made-up count for a call it skipped).
// It also marks, with one getppid call, the moment the loader has finished and the program's
// own code begins, so that the system-call sweep can count its calls from there.
//
// Environment, read once at start:
//   FAULT_SWEEP_ALLOC=K        the K-th allocation after the start fails with ENOMEM
//   FAULT_SWEEP_SHORT_READ=K   the K-th read or pread moves half the bytes asked for
//   FAULT_SWEEP_SHORT_WRITE=K  the same for write and pwrite
//   FAULT_SWEEP_COUNTS=PATH    at exit, the counts of the three kinds are written to PATH
//
// Reads and writes that the C library makes inside its streams do not pass through here;
// the system-call sweep covers those.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

struct fault_counter {
    unsigned long calls = 0;
    unsigned long fail_at = 0; // 0: never

    // Counts one call; true when it is the one to fail.
    bool hit() { return ++calls == fail_at; }
};

bool started = false;
fault_counter allocations, reads, writes;

unsigned long env_number(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? 0 : std::strtoul(text, nullptr, 10);
}

// Allocations before the start belong to the loader and to the libraries' own setup.
bool allocation_fails() {
    if (!started || !allocations.hit()) return false;
    errno = ENOMEM;
    return true;
}

size_t shortened(fault_counter* counter, size_t n) {
    if (!started || !counter->hit() || n < 2) return n;
    return n / 2;
}

template <typename Function> Function next_symbol(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void start() {
    allocations.fail_at = env_number("FAULT_SWEEP_ALLOC");
    reads.fail_at = env_number("FAULT_SWEEP_SHORT_READ");
    writes.fail_at = env_number("FAULT_SWEEP_SHORT_WRITE");
    // The marker: neither the loader nor the programs call getppid.
    syscall(SYS_getppid);
    started = true;
}

__attribute__((destructor)) void report_counts() {
    const char* path = std::getenv("FAULT_SWEEP_COUNTS");
    if (path == nullptr) return;
    started = false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    dprintf(fd, "alloc %lu\nshort_read %lu\nshort_write %lu\n", allocations.calls, reads.calls,
            writes.calls);
    close(fd);
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return allocation_fails() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t n, size_t size) noexcept {
    return allocation_fails() ? nullptr : __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) noexcept {
    return allocation_fails() ? nullptr : __libc_realloc(p, size);
}

void* reallocarray(void* p, size_t n, size_t size) noexcept {
    size_t total;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}

void* memalign(size_t alignment, size_t size) noexcept {
    return allocation_fails() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

ssize_t read(int fd, void* buf, size_t n) {
    static const auto next = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    return next(fd, buf, shortened(&reads, n));
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const auto next = next_symbol<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return next(fd, buf, shortened(&reads, n), at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    return pread(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto next = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buf, shortened(&writes, n));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const auto next = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, buf, shortened(&writes, n), at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    return pwrite(fd, buf, n, at);
}

} // extern "C"
