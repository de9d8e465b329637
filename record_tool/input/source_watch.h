// The input and the list as they were when viewed. Another process that shortens or rewrites
// one of them while it is viewed may hand the walks zero bytes or other bytes instead of a
// bus error: their sizes and modification times are compared again before any result is
// reported. The change time is not compared: a chmod or a new link changes no byte.
#pragma once
#include <sys/stat.h>

namespace qrix {

class source_watch {
  public:
    // Remembers a regular file's size and modification time as seen before it was viewed
    // (a cut between the two would go unseen); other files cannot change under a view,
    // which holds their bytes. name is the file's name as it was given.
    void watch(int fd, const struct stat& seen, const char* name);
    // True when a watched file's size or modification time is not what it was.
    [[nodiscard]] bool changed() const { return changed_name() != nullptr; }
    // The name of the first watched file that changed; null when none did.
    [[nodiscard]] const char* changed_name() const;

  private:
    struct watched_file {
        int fd;
        off_t size;
        struct timespec modified;
        const char* name;
    };
    watched_file files_[2] = {};
    int count_ = 0;
};

} // namespace qrix
