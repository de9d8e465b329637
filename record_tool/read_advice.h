// Readahead requests for the sweeps over an input that is not in memory: ranges met in
// increasing order are joined while the gap between them is small, so that a dense sweep
// makes few calls and a sparse one reads no more than it needs.
#pragma once
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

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

} // namespace qrix
