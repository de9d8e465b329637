// Readahead requests for the sweeps over an input that is not in memory: ranges met in
// increasing order are joined while the gap between them is small, so that a dense sweep
// makes few calls and a sparse one reads no more than it needs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "text_view.h"

namespace qrix {

class read_advice {
  public:
    // Asks for [at, reach); ranges must come in increasing order of `at`.
    void add(const char* at, const char* reach) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(at);
        const uintptr_t to = reinterpret_cast<uintptr_t>(reach);
        if (from > stop_ + joined_gap) {
            flush();
            start_ = from;
        }
        if (to > stop_) stop_ = to;
    }
    void flush() {
        if (stop_ <= start_) return;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t first = start_ & ~(page - 1);
        // Advice is only advice: a range it cannot take costs nothing but the call.
        static_cast<void>(madvise(reinterpret_cast<void*>(first), stop_ - first, MADV_WILLNEED));
        start_ = stop_ = 0;
    }
    ~read_advice() { flush(); }

  private:
    static constexpr uintptr_t joined_gap = 16 << 10;
    uintptr_t start_ = 0;
    uintptr_t stop_ = 0;
};

// For a sweep over n items that asks for their reads a window ahead: at item k, advise(from,
// to) for the items of the window after k's (and, at the first item, for the first window).
template <typename Advise>
void advise_window_ahead(uint64_t k, uint64_t n, uint64_t window, Advise advise) {
    if (k % window != 0) return;
    if (k == 0) advise(uint64_t{0}, std::min(n, window));
    if (k + window < n) advise(k + window, std::min(n, k + 2 * window));
}

// The pages that a forward sweep over a mapped input has passed are unmapped from the process
// as it goes: they stay in the page cache, but the kernel, when it must reclaim them under a
// memory limit, then no longer has to find and unmap each one from the process. Only a file's
// mapping gives its pages back: memory of the process's own would lose its bytes.
class passed_pages {
  public:
    explicit passed_pages(text_view view)
        : done_(page_floor(view.data)), file_backed_(view.file_backed) {}
    // Every page wholly before `at` has been passed for good (in this sweep).
    void pass(const char* at) {
        // Whole huge pages, so that a mapping of them is let go whole rather than split.
        const uintptr_t stop = reinterpret_cast<uintptr_t>(at) & ~(huge_page_size - 1);
        if (!file_backed_ || stop < done_ + release_step) return;
        static_cast<void>(madvise(reinterpret_cast<void*>(done_), stop - done_, MADV_DONTNEED));
        done_ = stop;
    }

  private:
    static constexpr uintptr_t release_step = 8 << 20;
    static uintptr_t page_floor(const char* at) {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        return reinterpret_cast<uintptr_t>(at) & ~(page - 1);
    }
    uintptr_t done_;
    bool file_backed_;
};

} // namespace qrix
