// Readahead requests for the sweeps over an input that is not in memory: ranges met in
// increasing order are joined while the gap between them is small, so that a dense sweep
// makes few calls and a sparse one reads no more than it needs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

#include "base/pages.h"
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
        const uintptr_t page = base::page_size();
        const uintptr_t first = start_ & ~(page - 1);
        // Advice is only advice: a range it cannot take costs nothing but the call.
        static_cast<void>(madvise(reinterpret_cast<void*>(first), stop_ - first, MADV_WILLNEED));
        start_ = stop_ = 0;
    }
    ~read_advice() { flush(); }

  private:
    // A gap this small is read with the ranges beside it: a call per range costs more than
    // reading the few pages between them, which the kernel's readahead mostly has anyway.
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

// The record tool's sweeps let go of passed pages in steps of this many bytes, not at every
// huge page, so that a sweep makes one call per step rather than one per window or batch.
constexpr uint64_t passed_release_step = 8 << 20;

// The release of the pages that a sweep over `view` passes.
[[nodiscard]] inline base::passed_pages passed_pages_of(text_view view) {
    return {view.data, view.file_backed, passed_release_step};
}

} // namespace qrix
