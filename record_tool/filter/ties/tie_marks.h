// The marks that the orderings of ties leave in the keys of a sorted range: which slots
// hold a text equal to the next slot's, and which end a group of such slots.
#pragma once
#include <cstdint>

#include "record_index.h"

namespace qrix {

// Where the segment sort is done with an item, its key tells whether the item's segment
// equals the next slot's: keys are computed again afterwards, or restored where no slot of a
// run ties.
constexpr uint64_t ties_next = 1;
constexpr uint64_t ends_group = 0;
// The straight comparisons mark a larger group that the pairs of its neighbours did not order
// by its last slot, so that a second round takes it on.
constexpr uint64_t ends_mixed_group = 2;

// Marks a group of items whose segments are equal.
inline void mark_group(index_item* items, uint64_t n) {
    for (uint64_t i = 0; i + 1 < n; ++i)
        items[i].key = ties_next;
    items[n - 1].key = ends_group;
}

} // namespace qrix
