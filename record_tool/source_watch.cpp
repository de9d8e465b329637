/*
 * Remembers the size and modification time of regular files, so that a later changed() can tell
 * whether one was altered since watch().
 */
#include "source_watch.h"

#include <cassert>

namespace qrix {

void source_watch::watch(int fd) {
    struct stat st;
    // Pipes, devices and descriptors that fstat rejects take no slot, so they never count as
    // changed.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    assert(count_ < 2);
    files_[count_++] = {fd, st.st_size, st.st_mtim};
}

bool source_watch::changed() const {
    for (int i = 0; i < count_; ++i) {
        const watched_file& file = files_[i];
        struct stat st;
        // A failed fstat counts as a change.
        if (fstat(file.fd, &st) != 0 || st.st_size != file.size ||
            st.st_mtim.tv_sec != file.modified.tv_sec ||
            st.st_mtim.tv_nsec != file.modified.tv_nsec)
            return true;
    }
    return false;
}

} // namespace qrix
