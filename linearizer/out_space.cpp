#include "out_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace parvel {
namespace {

// Large enough that the allocations cost nothing beside the writes, small enough that a run
// that is killed leaves little allocated past the end of its output.
constexpr int64_t space_step = int64_t{64} << 20;

// A file in memory gains nothing: allocating its pages ahead only clears them before they are
// written (a tenth slower on prot).
bool takes_space_ahead(int fd) {
#if defined(__linux__)
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
#else
    static_cast<void>(fd);
    return false;
#endif
}

} // namespace

out_space space_start(int fd) {
    out_space space{fd, false, false, 0, 0};
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || (flags & O_APPEND) != 0 ||
        !takes_space_ahead(fd))
        return space;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return space;
    space.ahead = true;
    space.written = space.reserved = at;
    return space;
}

void space_for(out_space* space, size_t n) {
    if (!space->ahead) return;
    const int64_t until = space->written + static_cast<int64_t>(n);
    space->written = until;
    if (until <= space->reserved) return;
    const int64_t next = until + space_step;
#if defined(__linux__)
    if (fallocate(space->fd, FALLOC_FL_KEEP_SIZE, space->reserved, next - space->reserved) != 0) {
        space->ahead = false;
        return;
    }
#endif
    space->allocated = true;
    space->reserved = next;
}

void space_end(const out_space* space) {
    struct stat st;
    if (!space->allocated || fstat(space->fd, &st) != 0) return;
    // Cutting a file at its own size frees only the blocks past its end. When that fails they
    // stay allocated, unseen, and the output is whole all the same.
    const int kept = ftruncate(space->fd, st.st_size);
    static_cast<void>(kept);
}

} // namespace parvel
