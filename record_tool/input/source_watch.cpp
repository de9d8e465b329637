/*
 * Keeps each regular file's size and modification time and compares them with a fresh fstat on
 * demand.
 */
#include "source_watch.h"

#include <cassert>

namespace qrix {

void source_watch::watch(int fd, const struct stat& seen, const char* name) {
    if (!S_ISREG(seen.st_mode)) return;
    assert(count_ < 2);
    files_[count_++] = {fd, seen.st_size, seen.st_mtim, name};
}

const char* source_watch::changed_name() const {
    for (int i = 0; i < count_; ++i) {
        const watched_file& file = files_[i];
        struct stat st;
        // The descriptor must still be open, as a failed fstat counts as a change.
        if (fstat(file.fd, &st) != 0 || st.st_size != file.size ||
            st.st_mtim.tv_sec != file.modified.tv_sec ||
            st.st_mtim.tv_nsec != file.modified.tv_nsec)
            return file.name;
    }
    return nullptr;
}

} // namespace qrix
