// The order of the record index in its plain form: the library sort with the string
// comparison of the entries' texts, against which the index's own sort is checked.
#pragma once
#include <algorithm>
#include <cstring>

#include "record_index.h"

namespace reference {

inline bool entry_text_less(const qrix::index_item& a, const qrix::index_item& b) {
    return std::strcmp(a.entry, b.entry) < 0;
}

inline void index_sort_plain(qrix::record_index* index) {
    std::sort(index->items.get(), index->items.get() + index->count, entry_text_less);
}

} // namespace reference
