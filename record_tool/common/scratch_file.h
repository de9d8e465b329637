// The run's temporary files: the store's, the text kept after repeated records, the sorted
// runs of the copies and a stream's window, each an unlinked file in TMPDIR (else /tmp). On a
// disk their bytes take no memory. In a TMPDIR in memory (tmpfs, ramfs) every byte of them is
// memory that a memory group counts and can never write back, so there they are counted
// against the arrays' limit as they are written, and a write past it fails as memory running
// out (ENOMEM): the run ends out of memory instead of being killed by the group.
#pragma once
#include <cstdint>

#include "owned_fd.h"

namespace qrix {

// Move-only: it owns the descriptor, and the bytes counted for a file in memory.
class scratch_file {
  public:
    scratch_file() = default;
    // Takes over fd, a new temporary file (none where fd is negative).
    explicit scratch_file(int fd);
    scratch_file(scratch_file&& other) noexcept;
    scratch_file& operator=(scratch_file&& other) noexcept;
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    ~scratch_file() { let_go(); }

    [[nodiscard]] int get() const { return fd_.get(); }
    [[nodiscard]] bool valid() const { return fd_.valid(); }
    [[nodiscard]] bool in_memory() const { return in_memory_; }

    // Counts `bytes` more of the file; false, with errno ENOMEM and nothing counted, where
    // the file lies in memory and they do not fit beside the arrays. A disk's are not counted.
    [[nodiscard]] bool count(uint64_t bytes);
    // Appends bytes[0..size), counted as above; false, with errno set, when that fails.
    [[nodiscard]] bool write(const char* bytes, uint64_t size);
    // Hands the descriptor over to an owner that takes no count (an array's mapping).
    [[nodiscard]] int release();

  private:
    void let_go() noexcept;

    owned_fd fd_;
    bool in_memory_ = false;
    uint64_t counted_ = 0;
};

// A new empty file; invalid where none can be made, with TMPDIR and the system's reason noted
// for the diagnostic line.
[[nodiscard]] scratch_file open_scratch_file();

} // namespace qrix
