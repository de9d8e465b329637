// The record index and its order in their plain forms: every marker collected in file order,
// and the library sort with the string comparison of the entries' texts, against which the
// tie order is checked.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "owned_array.h"
#include "record_index.h"
#include "text_key.h"
#include "text_view.h"

namespace reference {

struct record_index {
    qrix::owned_array<qrix::index_item> items;
    uint64_t count;
    // How many leading bytes every entry's text shares with every other, at most
    // qrix::max_key_offset: the keys are the 8 bytes after them.
    uint64_t key_offset;
    // The text holds a zero byte before its end, and nothing after that byte was collected.
    bool stopped_at_zero;
};

inline uint64_t shared_prefix(const char* entry, const char* first, uint64_t limit) {
    uint64_t i = 0;
    while (i < limit && entry[i] == first[i] && entry[i] != 0)
        ++i;
    return i;
}

// Every marker before the first zero byte of the view, in file order.
inline bool index_collect(qrix::text_view input, record_index* index) {
    const char* const end = input.data + input.size;
    std::vector<const char*> entries;
    const char* at = input.data;
    for (; at < end && *at != 0; ++at)
        if (*at == '>') entries.push_back(at + 1);
    uint64_t key_offset = qrix::max_key_offset;
    for (const char* entry : entries)
        key_offset = shared_prefix(entry, entries[0], key_offset);
    *index = {qrix::allocate_array<qrix::index_item>(entries.size()), entries.size(),
              entries.empty() ? 0 : key_offset, at < end};
    if (index->items == nullptr) return false;
    for (uint64_t i = 0; i < index->count; ++i)
        index->items[i] = {qrix::text_key(entries[i] + index->key_offset, end), entries[i]};
    return true;
}

inline bool entry_text_less(const qrix::index_item& a, const qrix::index_item& b) {
    return std::strcmp(a.entry, b.entry) < 0;
}

inline void index_sort_plain(record_index* index) {
    std::sort(index->items.get(), index->items.get() + index->count, entry_text_less);
}

} // namespace reference
