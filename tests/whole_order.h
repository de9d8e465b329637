// The whole record index put in the order of its texts by the tie order, every entry in one
// group, with the keys as collected: how tests and fuzz harnesses sort an index of their own.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "reference/index_order.h"
#include "text_key.h"
#include "text_view.h"
#include "tie_order.h"

namespace qrix {

// Sorts items[0..n) as one group, keyed afterwards by the 8 bytes after their texts' first
// key_offset.
[[nodiscard]] inline bool sort_range(text_view input, index_item* items, uint64_t n,
                                     uint64_t key_offset, bool advise_reads) {
    for (uint64_t i = 0; i < n; ++i)
        items[i].key = 0;
    if (!order_ties(input, items, n, advise_reads)) return false;
    for (uint64_t i = 0; i < n; ++i)
        items[i].key = text_key(items[i].entry + key_offset, input.data + input.size);
    return true;
}

[[nodiscard]] inline bool sort_whole_index(text_view input, reference::record_index* index) {
    return sort_range(input, index->items.get(), index->count, index->key_offset, false);
}

} // namespace qrix
