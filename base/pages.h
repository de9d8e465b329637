// Pages as both programs meet them: the page size, the size of the huge pages that the kernel
// maps large files and arrays in, and the release of the pages that a forward sweep over a
// mapping has passed.
#pragma once
#include <cstdint>
#include <sys/mman.h>

namespace base {

[[nodiscard]] uint64_t page_size();

// Read from the kernel once; 2 MiB where it does not tell.
[[nodiscard]] uint64_t huge_page_size();

// The pages that a forward sweep over a mapped file has passed are unmapped from the process
// as it goes: they stay in the page cache, but the kernel, when it must reclaim them under a
// memory limit, then no longer has to find and unmap each one from the process. Only a file's
// mapping gives its pages back: memory of the process's own would lose its bytes, so a sweep
// over such memory releases nothing.
class passed_pages {
  public:
    // The sweep starts at `start`; pages are let go once at least `release_step` bytes of
    // whole huge pages lie passed (0: as soon as one does).
    passed_pages(const char* start, bool file_backed, uint64_t release_step);
    // Every page wholly before `at` has been passed for good (in this sweep). Inline: the
    // sweeps call it once per window or batch, and mostly it returns at once.
    void pass(const char* at) {
        // Whole huge pages, so that a mapping of them is let go whole rather than split.
        const uintptr_t stop = reinterpret_cast<uintptr_t>(at) & huge_mask_;
        if (!file_backed_ || stop <= done_ || stop - done_ < release_step_) return;
        static_cast<void>(madvise(reinterpret_cast<void*>(done_), stop - done_, MADV_DONTNEED));
        done_ = stop;
    }

  private:
    uintptr_t done_;
    uintptr_t huge_mask_;
    uint64_t release_step_;
    bool file_backed_;
};

} // namespace base
