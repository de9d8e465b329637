// The order of the record index: entries sorted by the text that follows each marker.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "straight_order.h"

namespace qrix {

// Sorts into the order of the zero-terminated texts at the entries; the keys are left as
// collected. Entries are first ordered by their segments, the text up to and including the
// next marker: a radix sort of the keys, then of the next 8 bytes within each run of equal
// keys, and so on. Entries whose segments are equal are ordered as the entries at their next
// markers, which prefix doubling settles in rounds over ranks (O(N log N) for any input).
// The ranks take 8 bytes per entry while ties are settled. False when memory runs out.
[[nodiscard]] bool index_sort(text_view input, record_index* index);

// Sorts items[0..n), whose texts share their first key_offset bytes and whose keys are the 8
// bytes after those, into the order of the zero-terminated texts; the keys are left as
// collected. Entries of the range whose segments tie are compared straight within the budget of
// `ties`; past it, every entry from the range's first in the text to the view's end is indexed
// and ordered for the call (24 bytes per entry), so ranges with many ties are best sorted in
// one call. False when memory runs out.
[[nodiscard]] bool sort_entries(text_view input, index_item* items, uint64_t n, uint64_t key_offset,
                                const tie_order& ties);

} // namespace qrix
