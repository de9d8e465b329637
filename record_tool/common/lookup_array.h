// The walk over runs of equal items that the lookups share.
#pragma once
#include <cstdint>

namespace qrix {

// Calls visit(first, count) for each maximal run of items[0..n) in which every item is
// `same` as the run's first; false as soon as a visit returns false.
template <typename T, typename Same, typename Visit>
[[nodiscard]] bool for_each_run(T* items, uint64_t n, Same same, Visit visit) {
    for (uint64_t first = 0, past; first < n; first = past) {
        for (past = first + 1; past < n && same(items[first], items[past]);)
            ++past;
        if (!visit(first, past - first)) return false;
    }
    return true;
}

} // namespace qrix
