// Orderings of tied entries by comparing their texts straight, within a budget of bytes read:
// for ranges sorted on their own, where ties are few and mostly end within a record.
#pragma once
#include <cstdint>

#include "filter_policy.h"
#include "record_index.h"

namespace qrix {

// Sorts each group of items[0..n), a run of equal keys, into the order of the texts at its
// entries, by comparing texts straight: groups of up to 8 entries by their pairs,
// chained; larger groups by the pairs of their neighbours in the text, chained too, where those
// all sort the same way round (as for a record held in many copies), else by all their pairs,
// chained, up to 32 entries (as for records held in shuffled copies) and by insertion beyond.
// The keys are not kept. False when that would compare more than the budget of `ties`, or
// memory runs out: then each group holds the same entries in an order left open.
[[nodiscard]] bool sort_groups(text_view input, index_item* items, uint64_t n,
                               const tie_order& ties);

// Orders the groups of tied slots of items[0..n) from ties_from on, whose keys are the
// marks of tie_marks.h; false when the budget of `ties` ran out or memory did.
[[nodiscard]] bool settle_ties_straight(text_view input, index_item* items, uint64_t n,
                                        uint64_t ties_from, const tie_order& ties);

} // namespace qrix
