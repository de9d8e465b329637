/*
 * Puts the bytes of temporary files that lie in memory on the same account as the arrays. The file
 * system is asked once, when a descriptor is taken over; from then on count raises counted_ and
 * array_memory.held together, and let_go or release takes the same sum off again.
 */
#include "scratch_file.h"

#include <cerrno>
#include <utility>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "fd_io.h"
#include "owned_array.h"
#include "temp_copy.h"

namespace qrix {
namespace {

// Systems that cannot tell take every file for a disk's.
bool in_memory_file(int fd) {
#if defined(__linux__)
    constexpr decltype(statfs::f_type) tmpfs = 0x01021994, ramfs = 0x858458f6;
    struct statfs fs;
    // When fstatfs fails, the file passes for a disk's and its bytes go uncounted.
    return fstatfs(fd, &fs) == 0 && (fs.f_type == tmpfs || fs.f_type == ramfs);
#else
    static_cast<void>(fd);
    return false;
#endif
}

} // namespace

scratch_file::scratch_file(int fd) : fd_(fd), in_memory_(fd >= 0 && in_memory_file(fd)) {}

scratch_file::scratch_file(scratch_file&& other) noexcept
    : fd_(std::move(other.fd_)), in_memory_(other.in_memory_), counted_(other.counted_) {
    // The source's destructor still runs let_go, which would otherwise take these bytes off the
    // account a second time.
    other.counted_ = 0;
}

scratch_file& scratch_file::operator=(scratch_file&& other) noexcept {
    if (this != &other) {
        let_go();
        fd_ = std::move(other.fd_);
        in_memory_ = other.in_memory_;
        counted_ = std::exchange(other.counted_, 0);
    }
    return *this;
}

void scratch_file::let_go() noexcept {
    array_memory.held -= counted_;
    counted_ = 0;
    fd_ = owned_fd();
}

bool scratch_file::count(uint64_t bytes) {
    if (!in_memory_) return true;
    // With a limit of 100 and 90 held, 10 more bytes fit and 11 are refused.
    if (!arrays_have_room(bytes)) {
        errno = ENOMEM;
        return false;
    }
    array_memory.held += bytes;
    counted_ += bytes;
    return true;
}

bool scratch_file::write(const char* bytes, uint64_t size) {
    // Counting comes first, so a refused write leaves the file untouched; bytes whose write fails
    // stay counted until let_go or release.
    return count(size) && compressed::write_all(fd_.get(), bytes, size);
}

int scratch_file::release() {
    array_memory.held -= counted_;
    counted_ = 0;
    return fd_.release();
}

scratch_file open_scratch_file() {
    return scratch_file(compressed::open_temp_file()); // which notes the reason when it fails
}

} // namespace qrix
